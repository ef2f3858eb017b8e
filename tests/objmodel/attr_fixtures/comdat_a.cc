// Templates and inline functions: one COMDAT group per instance.
template <class T> T twice(T x) { return x + x; }
inline int thrice(int a) { return a * 3; }
int use_a(int a) { return twice(a) + thrice(a); }
