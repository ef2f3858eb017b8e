// Names of our own for the differential demangling test: each construct below is compiled
// and its symbols are compared between our decoder and c++filt.
// Compiled as C++98 too (nested template lists keep their '> >'): kept as written.
// clang-format off
#include <cstddef>

namespace outer {
namespace inner {
// The members differ in what their symbols must encode: const and volatile qualifiers, operators,
// conversions, and allocation functions. The two namespaces around them make each name a nested
// one.
struct A {
    A();
    A(int, const char *);
    virtual ~A();
    int f() const;
    int g(int) volatile;
    static void s(double, float, long double);
    A &operator=(const A &);
    A &operator+=(int);
    bool operator==(const A &) const;
    int operator()(int, int);
    int operator[](std::size_t) const;
    operator int() const;
    operator const char *() const;
    void *operator new(std::size_t);
    void operator delete(void *);
    void *operator new[](std::size_t);
    void operator delete[](void *);
    int data;
    static int counter;
};
// Defined outside the class, these are not inline, so their symbols are emitted although nothing
// here calls them.
A::A() {}
A::A(int, const char *) {}
A::~A() {}
int A::f() const { return 0; }
int A::g(int) volatile { return 0; }
void A::s(double, float, long double) {}
A &A::operator=(const A &) { return *this; }
A &A::operator+=(int) { return *this; }
bool A::operator==(const A &) const { return true; }
int A::operator()(int, int) { return 0; }
int A::operator[](std::size_t) const { return 0; }
A::operator int() const { return 0; }
A::operator const char *() const { return 0; }
// Gives the allocation operators a non-null address to return without needing a heap.
static char pool[64];
void *A::operator new(std::size_t) { return pool; }
void A::operator delete(void *) {}
void *A::operator new[](std::size_t) { return pool; }
void A::operator delete[](void *) {}
int A::counter = 1;
} // namespace inner
} // namespace outer

namespace {
int hidden(int x) { return x; }
}
// hidden has internal linkage, so without a use the compiler could drop it and its symbol.
int use_hidden() { return hidden(1); }

struct Base1 { virtual int v1(); virtual ~Base1(); int b1; };
struct Base2 { virtual int v2(); virtual ~Base2(); int b2; };
// v2 overrides a function of the second base, whose subobject is not at the start of Derived.
// Calls through a Base2 pointer therefore need a thunk that adjusts this.
struct Derived : Base1, Base2 { int v2(); ~Derived(); };
int Base1::v1() { return 1; }
Base1::~Base1() {}
int Base2::v2() { return 2; }
Base2::~Base2() {}
int Derived::v2() { return 3; }
Derived::~Derived() {}

struct VBase { virtual int vb(); virtual ~VBase(); };
struct VDerived : virtual VBase { int vb(); };
int VBase::vb() { return 0; }
VBase::~VBase() {}
int VDerived::vb() { return 1; }
// Creating an object makes the compiler define VDerived's implicit constructor, which it does only
// on use.
VDerived make_vderived() { return VDerived(); }

template <class T> struct Box {
    T value;
    T get() const { return value; }
    template <class U> U as(U) const { return U(); }
    static Box make() { return Box(); }
};
template <class T, int N> struct Arr { T a[N]; int size() const { return N; } };
template <bool B> struct Flag { static bool on() { return B; } };
template <char C> char letter() { return C; }
// The bool, char and long parameters each put a literal of a different type into the symbol.
template <long L> long number() { return L; }
template <class T> T twice(T x) { return x; }
template <class T> void take(const T &, T *) {}
// U is deduced and T can be given explicitly: pair_of<char>(1, 'c', 2) has T = char and U = int.
template <class T, class U> T *pair_of(U, T, const U &) { return 0; }
template <template <class> class TT> int tt(TT<int> *) { return 0; }
template <int N> int arr(int (&)[N]) { return N; }
int global_int;
template <int *P> int addr() { return *P; }
// sizeof(T) depends on the template parameter, so the signature carries the expression and not
// just its value.
template <class T> int sz(char (*)[sizeof(T)]) { return 0; }

void fptr(int (*)(int), void (*)(), char *(*)(const char *, ...)) {}
void mptr(int outer::inner::A::*, int (outer::inner::A::*)() const) {}
void arrays(int (*)[10], int (&)[3][4], char *[5]) {}
void cv(const volatile int *, char *const, const char *const *) {}
void ellipsis(int, ...) {}
void basics(bool, char, signed char, unsigned char, short, unsigned short, int, unsigned,
            long, unsigned long, long long, unsigned long long, float, double, long double,
            wchar_t) {}
extern "C" { typedef void cfunc(int); }
// The parameter's function type has C language linkage, which the standard treats as distinct from
// the C++ type of the same shape.
void ctake(cfunc *) {}

int with_static() {
    // Local statics and the local class's member function are named within with_static, so their
    // symbols contain the enclosing function's.
    static int counter = 0;
    static int other = 0;
    {
        static int counter2 = 0;
        counter2++;
    }
    struct Local { static int f() { return 1; } };
    return ++counter + other + Local::f();
}

// Templates produce no symbols until they are instantiated, so a template added above also needs a
// use here.
int instantiate() {
    Box<int> b;
    Box<Box<char> > bb;
    Arr<double, 4> a;
    int x[7];
    int r = b.get() + bb.get().get() + a.size() + Flag<true>::on() + Flag<false>::on() +
            letter<'a'>() + int(number<-5L>()) + twice(3) + int(twice(2.0)) + arr(x) +
            addr<&global_int>() + sz<long>(0) + int(b.as(1.5f));
    take(r, &r);
    pair_of<char>(1, 'c', 2);
    // A literal 0 says nothing about TT, so Box must be named.
    tt<Box>(0);
    Box<int>::make();
    return r;
}
