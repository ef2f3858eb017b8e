// Shares instances with comdat_a.cc, so a relocatable link keeps one group of each.
template <class T> T twice(T x) { return x + x; }
inline int thrice(int a) { return a * 3; }
long use_b(long a) { return twice(a) + twice(static_cast<int>(a)) + thrice(1); }
