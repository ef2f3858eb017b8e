// IA-64 scheme: golden texts in both forms, and the bounds on names from files.
#include "test_decode_support.h"

#include <string>

namespace {

// One more level of a name whose text doubles with each level: 1X I S<n>_ S<n>_ E.
void append_level(std::string &name, int i) {
    std::string ref(1, 'S');
    ref += std::to_string(2 * i + 1);
    ref += '_';
    name += '1';
    name += char('C' + i);
    name += 'I';
    name += ref;
    name += ref;
    name += 'E';
}

// clang-format off
const Golden ia64_golden[] = {
    // Functions, qualifiers, namespaces.
    {"_Z1fv", "f", "f()"},
    {"_Z1fiz", "f", "f(int, ...)"},
    {"_ZNK1A1fEv", "A::f", "A::f() const"},
    {"_ZNVK1A1fEi", "A::f", "A::f(int) const volatile"},
    {"_ZN1A1B1gEPc", "A::B::g", "A::B::g(char *)"},
    {"_ZSt4cout", "std::cout", "std::cout"},
    {"_ZN12_GLOBAL__N_11fEv", "<unnamed>::f", "<unnamed>::f()"},
    // Constructors and destructors.
    {"_ZN1AC1Ev", "A::A", "A::A()"},
    {"_ZN1AC2Ei", "A::A [subobject]", "A::A(int) [subobject]"},
    {"_ZN1AC3Ev", "A::A [allocating]", "A::A() [allocating]"},
    {"_ZN1AD0Ev", "A::~A [deleting]", "A::~A() [deleting]"},
    {"_ZN1AD9Ev", "A::~A [internal]", "A::~A() [internal]"},
    {"_ZNSsC1Ev", "std::basic_string<char, std::char_traits<char>, std::allocator<char>>::basic_string",
     "std::basic_string<char, std::char_traits<char>, std::allocator<char>>::basic_string()"},
    {"_ZNSaIcED2Ev", "std::allocator<char>::~allocator [subobject]",
     "std::allocator<char>::~allocator() [subobject]"},
    // Template constructors, destructors and conversions have no return type: every type
    // after the template arguments is a parameter.
    {"_ZN1AC1IiEEii", "A::A<int>", "A::A<int>(int, int)"},
    {"_ZN1AC2IiEEv", "A::A<int> [subobject]", "A::A<int>() [subobject]"},
    {"_ZN1AD1IiEEv", "A::~A<int>", "A::~A<int>()"},
    {"_ZN1AcvT_IiEEv", "A::operator T1<int>", "A::operator T1<int>()"},
    {"_ZN1A1BC2IcEEPKc", "A::B::B<char> [subobject]", "A::B::B<char>(const char *) [subobject]"},
    {"_ZN1A1BC1Ev", "A::B::B", "A::B::B()"},
    {"_ZN1A1BD0Ev", "A::B::~B [deleting]", "A::B::~B() [deleting]"},
    // A template function's return type is read, not written.
    {"_ZN1A1fIiEEvi", "A::f<int>", "A::f<int>(int)"},
    {"_ZN1AC4Ev", nullptr, nullptr},
    {"_ZC1v", nullptr, nullptr},  // no class before it
    // Operators.
    {"_Znwj", "operator new ", "operator new (unsigned int)"},
    {"_ZdaPv", "operator delete[] ", "operator delete[] (void *)"},
    {"_ZN1AplERKS_", "A::operator +", "A::operator +(const A &)"},
    {"_ZN1AcviEv", "A::operator int", "A::operator int()"},
    {"_ZN1AixEi", "A::operator []", "A::operator [](int)"},
    {"_ZN1AssEv", nullptr, nullptr},  // not in the table
    // Types in two parts.
    {"_Z1fPKc", "f", "f(const char *)"},
    {"_Z1fKPc", "f", "f(char *const )"},
    {"_Z1fPKPc", "f", "f(char *const *)"},
    {"_Z1fPFiiE", "f", "f(int (*)(int))"},
    {"_Z1fPFPciE", "f", "f(char *(*)(int))"},
    {"_Z1fPA10_i", "f", "f(int (*)[10])"},
    {"_Z1fRA_i", "f", "f(int (&)[])"},
    {"_Z1fA3_Pc", "f", "f(char *[3])"},
    {"_Z1fM1Ai", "f", "f(int A::*)"},
    {"_Z1fM1AKFivE", "f", "f(int (A::*)() const)"},
    {"_Z1fPFvvE", "f", "f(void (*)())"},
    {"_Z1fahstjlmxywbdefy", "f",
     "f(signed char, unsigned char, short, unsigned short, unsigned int, long, unsigned long, "
     "long long, unsigned long long, wchar_t, bool, double, long double, float, unsigned long long)"},
    {"_Z1fn", nullptr, nullptr},      // __int128
    {"_Z1fOi", nullptr, nullptr},     // rvalue reference
    {"_Z1fDn", nullptr, nullptr},     // later D types
    {"_Z1fu3foo", nullptr, nullptr},  // vendor type
    {"_Z1fzi", nullptr, nullptr},     // ellipsis not last
    // Templates: parameters by position, no return type.
    {"_Z1fIiEvT_", "f<int>", "f<int>(T1)"},
    {"_Z1fIicEvT0_T_", "f<int, char>", "f<int, char>(T2, T1)"},
    {"_ZN1AIiE1fEv", "A<int>::f", "A<int>::f()"},
    {"_Z1fILb1EEvv", "f<(bool)1>", "f<(bool)1>()"},
    {"_Z1fILin5EEvv", "f<(int)-5>", "f<(int)-5>()"},
    {"_Z1fILf3f800000EEvv", "f<(float)1.0>", "f<(float)1.0>()"},
    {"_Z1fILf40490fdbEEvv", "f<(float)3.14159>", "f<(float)3.14159>()"},
    {"_Z1fILd400921fb54442d18EEvv", "f<(double)3.14159265358979>",
     "f<(double)3.14159265358979>()"},
    {"_Z1fILf3f80000EEvv", nullptr, nullptr},  // odd number of digits
    {"_Z1fIL_Z1xEEvv", "f<x>", "f<x>()"},
    {"_Z1fIXplT_Li1EEEvv", "f<(T1+(int)1)>", "f<(T1+(int)1)>()"},
    {"_Z1fIXngT_EEvv", "f<(-T1)>", "f<(-T1)>()"},
    {"_Z1fIXquLi1ELi2ELi3EEEvv", "f<((int)1?(int)2:(int)3)>", "f<((int)1?(int)2:(int)3)>()"},
    {"_Z1fIXstiEEvv", "f<sizeof(int)>", "f<sizeof(int)>()"},
    {"_Z1fIXv17alignofiEEvv", "f<__alignof__(int)>", "f<__alignof__(int)>()"},
    {"_Z1fIXv19__uuidofeT_EEvv", "f<__uuidof(T1)>", "f<__uuidof(T1)>()"},
    {"_Z1fIXclT_EEEvv", nullptr, nullptr},
    {"_Z2ttI3BoxEiPT_IiE", "tt<Box>", "tt<Box>(T1<int> *)"},
    // Substitutions.
    {"_ZN1A1fERKS_", "A::f", "A::f(const A &)"},
    {"_Z1fN1A1BES0_S_", "f", "f(A::B, A::B, A)"},
    {"_Z1fPiS_S_", "f", "f(int *, int *, int *)"},
    {"_Z1fP1AS0_", "f", "f(A *, A *)"},
    {"_Z1fSaIcESbIcESiSoSd", "f",
     "f(std::allocator<char>, std::basic_string<char>, "
     "std::basic_istream<char, std::char_traits<char>>, "
     "std::basic_ostream<char, std::char_traits<char>>, "
     "std::basic_iostream<char, std::char_traits<char>>)"},
    {"_ZNSt6vectorIiSaIiEE9push_backERKi", "std::vector<int, std::allocator<int>>::push_back",
     "std::vector<int, std::allocator<int>>::push_back(const int &)"},
    {"_Z1fSx1A", "f", "f(, A)"},  // an unknown lower-case abbreviation writes nothing
    {"_Z1fS0_", nullptr, nullptr},  // index beyond the table
    // Special names.
    {"_ZTV1A", "Virtual function table for A", "Virtual function table for A"},
    {"_ZTT1A", "Virtual table table for A", "Virtual table table for A"},
    {"_ZTI1A", "Typeinfo for A", "Typeinfo for A"},
    {"_ZTSPKc", "Typeinfo name for const char *", "Typeinfo name for const char *"},
    {"_ZThn8_N1B1fEv", "Thunk for (offset -8) B::f()", "Thunk for (offset -8) B::f()"},
    {"_ZTv0_n24_N1B1fEv", "Thunk for (offset 0, virtual offset -24) B::f()",
     "Thunk for (offset 0, virtual offset -24) B::f()"},
    {"_ZTch0_h8_N1B1fEv", "Covariant thunk for (offset 0) (offset 8) B::f()",
     "Covariant thunk for (offset 0) (offset 8) B::f()"},
    {"_ZGVZ1fvE1x", "Initialization guard variable for f()::x",
     "Initialization guard variable for f()::x"},
    {"_ZTC1A0_1B", nullptr, nullptr},  // construction vtable
    {"_ZGR1x", nullptr, nullptr},      // reference temporary
    // Local, module-local and overriding names.
    {"_ZZ1fvE1x", "f()::x", "f()::x"},
    {"_ZZ1fvE1x_0", "f()::x (instance 2)", "f()::x (instance 2)"},
    {"_ZZ1fiEs", "f(int)::string", "f(int)::string"},
    {"_ZZN1A1fEvEN1B1gEv", "A::f()::B::g", "A::f()::B::g()"},
    {"_ZB6_3_abcdef1x", "[static from abc] x", "[static from abc] x"},
    {"_ZN1A1fEO1Bi", "A::f [overriding B] ", "A::f [overriding B] (int)"},
    // Source names.
    {"_Z3f$xv", nullptr, nullptr},
    {"_Z5abv", nullptr, nullptr},
    {"_Z1fv.cold", nullptr, nullptr},  // text after the encoding
};
// clang-format on

TEST(DecodeIa64, GoldenTable) {
    for (const auto &g : ia64_golden) check_golden(1, g);
}

TEST(DecodeIa64, OutputIsCapped) {
    // Every level doubles the text through substitutions: past the cap the name is bad,
    // and the size reported stays within it.
    std::string name = "_Z1f1A1BIS_S_E";
    for (int i = 0; i < 24; i++) append_level(name, i);
    Decoded d = decode_with(1, name.c_str(), true, 1 << 17);
    EXPECT_NE(d.err, 0);
    EXPECT_EQ(d.overflow, 0);
    EXPECT_LE(d.required, 65537u);
    decode_mangle_scheme = 1;
    EXPECT_STREQ(decode_id(name.c_str(), 1), name.c_str());
    decode_mangle_scheme = 0;
}

TEST(DecodeIa64, NestingIsBounded) {
    for (char c : {'P', 'R'}) {
        std::string name = "_Z1f" + std::string(100000, c) + "i";
        EXPECT_NE(decode_with(1, name.c_str(), true).err, 0) << c;
    }
    std::string nested = "_Z1f";
    for (int i = 0; i < 5000; i++) nested += "N1aIi";
    EXPECT_NE(decode_with(1, nested.c_str(), true).err, 0);
    // Moderate nesting is fine.
    std::string ok = "_Z1f" + std::string(50, 'P') + "i";
    Decoded d = decode_with(1, ok.c_str(), true);
    EXPECT_EQ(d.err, 0);
    EXPECT_EQ(d.text, "f(int " + std::string(50, '*') + ")");
}

TEST(DecodeIa64, SubstitutionTableIsReusedAcrossNames) {
    // Each name starts with an empty count: a reference valid in one is bad in the next.
    EXPECT_EQ(decode_with(1, "_Z1fP1AS0_", true).err, 0);
    EXPECT_NE(decode_with(1, "_Z1fS0_", true).err, 0);
    // Many substitutions in one name grow the table past one step.
    std::string name = "_Z1f";
    for (int i = 0; i < 700; i++) name += "P1A";
    name += "S_";
    Decoded d = decode_with(1, name.c_str(), false, 1 << 16);
    EXPECT_EQ(d.err, 0);
}

} // namespace
