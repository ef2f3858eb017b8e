// Length-prefixed scheme: golden texts in both forms, compressed names and their bounds.
#include "test_decode_support.h"

#include <string>

namespace {

// clang-format off
const Golden lp_golden[] = {
    // Members, functions and data.
    {"f__1AFi", "f", "A::f(int)"},
    {"f__1ACFi", "f", "A::f(int) const"},
    {"f__1ASFi", "f", "A::f(int)"},
    {"x__3foo", "x", "foo::x"},
    {"f__Fv", "f", "f()"},
    {"f__Fie", "f", "f(int, ...)"},
    {"f__Fe", "f", "f(...)"},
    {"f__Q2_1A1BFv", "f", "A::B::f()"},
    {"f__FQ2_1A1B", "f", "f(A::B)"},
    {"__STF__f__Fv", "__STF", "f()"},
    // Constructors, destructors, operators.
    {"__ct__1AFv", "", "A::A()"},
    {"__ct__1AFRC1A", "", "A::A(const A &)"},
    {"__dt__1AFv", "", "A::~A()"},
    // Nested classes: the constructor and destructor take the last name only.
    {"__ct__Q2_1A1BFv", "", "A::B::B()"},
    {"__dt__Q2_1A1BFv", "", "A::B::~B()"},
    {"__ct__Q3_1A1B1CFRCQ3_1A1B1C", "", "A::B::C::C(const A::B::C &)"},
    {"__pl__1AFRC1A", "operator +", "A::operator +(const A &)"},
    {"__apl__1AFi", "operator +=", "A::operator +=(int)"},
    {"__vc__1AFi", "operator []", "A::operator [](int)"},
    {"__nw__FUi", "operator new", "operator new(unsigned int)"},
    {"__dla__FPv", "operator delete[]", "operator delete[](void *)"},
    {"__opi__1AFv", "operator int", "A::operator int()"},
    {"__opPCc__1AFv", "operator const char *", "A::operator const char *()"},
    // Types.
    {"f__FPCc", "f", "f(const char *)"},
    {"f__FCPc", "f", "f(char *const )"},
    {"f__FPFi_i", "f", "f(int (*)(int))"},
    {"f__FPA10_i", "f", "f(int (*)[10])"},
    {"f__FA0_i", "f", "f(int [])"},
    {"f__FM1Ai", "f", "f(int A::*)"},
    {"f__FM1AFv_i", "f", "f(int (A::*)())"},
    {"f__FM1ACFv_i", "f", "f(int (A::*)() const)"},
    {"f__FRVi", "f", "f(volatile int &)"},
    {"f__FScUcSiUlLrwm8", "f",
     "f(signed char, unsigned char, signed int, unsigned long, long long, long double, "
     "wchar_t, __int64)"},
    {"f__FEcIiOs", "f", "f(far char, ioport int, onchip short)"},
    {"f__Fm3", "f", nullptr},
    {"f__Fq", "f", nullptr},
    // Parameter repeats.
    {"f__FiT1", "f", "f(int, int)"},
    {"f__FicN21", "f", "f(int, char, int, int)"},
    {"f__FiT2", "f", nullptr},    // no such parameter yet
    {"f__FiT1T2", "f", nullptr},  // a repeat cannot be repeated
    {"f__FiT0", "f", nullptr},
    // Templates: placeholders with correspondences, the old form, specializations.
    {"f__tm__2_i__FZ1Z_v", "f<int>", "void f<T1>(T1) [with T1=int]"},
    {"f__pt__2_i__FZ1Z_v", "f<int>", "void f<int>(T1)"},
    {"f__tm__2_i__S__FZ1Z_v", "f<int>", "void f<int>(T1)"},
    {"f__10A__tm__2_iFv", "f", "A<T1>::f() [with T1=int]"},
    {"__ct__10A__tm__2_iFv", "", "A<T1>::A() [with T1=int]"},
    {"f__13A__tm__2_i__SFv", "f", "A<int>::f()"},
    {"f__tm__15_ic10A__tm__2_i__FZ1ZZ2Z_v", "f<int, char, A<int>>",
     "void f<T1, T2, T3>(T1, T2) [with T1=int, T2=char, T3=A<int>]"},
    {"g__tm__6_XiL11__Fv", "g<(int)1>", "g<N1>() [with N1=(int)1]"},
    {"g__tm__6_XbL11__Fv", "g<true>", "g<N1>() [with N1=true]"},
    {"g__tm__10_XdL_3_1d5__Fv", "g<(double)1.5>", "g<N1>() [with N1=(double)1.5]"},
    {"h__tm__16_XiOpl2iL11iL12O__Fv", "h<((int)1+(int)2)>",
     "h<N1>() [with N1=((int)1+(int)2)]"},
    // A partial specialization shows its pattern; the arguments only in the correspondences.
    {"f__ps__5_PZ1Z__tm__2_i__FZ1Z", "f<T1 *>", "f<T1 *>(T1) [with T1=int]"},
    {"f__22A__ps__5_PZ1Z__tm__2_iFv", "f", "A<T1 *>::f() [with T1=int]"},
    {"f__FZ1Z", "f", "f(T1)"},
    {"f__FZ1_2Z", "f", "f(U1)"},
    {"f__FZ2_3Z", "f", "f(V2)"},
    {"f__FZ1_4Z", "f", "f(T_4_1)"},
    {"f__tm__0_Fv", nullptr, nullptr},  // a list with no argument
    // Local entities and special objects.
    {"x__L0__f__Fv", "x", "f()::x"},
    {"x__L2__f__Fv", "x", "f()[block 2]::x"},
    {"__vtbl__3foo", "__vtbl", "virtual function table for foo"},
    {"__vtbl__3bar__3foo", "__vtbl", "virtual function table for bar in foo"},
    {"__vtbl__Q2_1A1B__A1", "__vtbl", "virtual function table for A::B (ambiguous)"},
    {"__T_1A", "__T_1A", "typeinfo for A"},
    {"__TID_Q2_1A1B", "__TID_Q2_1A1B", "type identifier for A::B"},
    {"__LSG__x__1A", "__LSG", "initialization guard variable for A::x"},
    {"__CBI__f__Fv", "__CBI", "can-be-instantiated flag for f()"},
    {"__VFE__1A__f__1BFv", "__VFE", "surrogate in class A for B::f()"},
    {"__VFE__1Af__1BFv", "__VFE", nullptr},
    {"__STV__foo__bar", "foo", "foo"},
    {"__STV__foo", nullptr, nullptr},
    {"__12x", "x", "x"},
    {"__1_23_x", "x", "x"},
    {"__1_x", nullptr, nullptr},
    // Bounded lengths.
    {"f__FQ2_1A9B", "f", nullptr},
    {"x__99foo", "x", nullptr},
};
// clang-format on

TEST(DecodeLengthPrefixed, GoldenTable) {
    for (const auto &g : lp_golden) check_golden(0, g);
}

TEST(DecodeLengthPrefixed, CompressedNames) {
    // J3J copies the length-prefixed identifier at offset 3 of the expanded text.
    const char *name = "__CPR10__f__1AFRCJ3J";
    Decoded d = decode_with(0, name, true);
    EXPECT_EQ(d.err, 0);
    EXPECT_EQ(d.text, "A::f(const A &)");
    // The size reported keeps room for the expansion in the caller's buffer.
    EXPECT_EQ(d.required, d.text.size() + 1 + 10 + 1);
    Decoded retry = decode_with(0, name, true, d.required);
    EXPECT_EQ(retry.err, 0);
    EXPECT_EQ(retry.text, "A::f(const A &)");
    EXPECT_NE(decode_with(0, name, true, d.required - 1).overflow, 0);
    decode_mangle_scheme = 0;
    EXPECT_STREQ(decode_id(name, 1), "A::f(const A &)");
    EXPECT_STREQ(decode_id("__CPR8__f__2JJAFi", 1), "JA::f(int)"); // JJ is one J

    // clang-format off
    const Golden bad[] = {
        {"__CPR11__f__1AFRCJ3J", nullptr, nullptr},  // shorter than announced
        {"__CPR5__f__1AFRCJ3J", nullptr, nullptr},   // longer than announced
        {"__CPR10__f__1AFRCJ2J", nullptr, nullptr},  // no digit at the offset
        {"__CPRx__f", nullptr, nullptr},
        // The identifier at the offset reaches beyond the text expanded so far.
        {"__CPR12__f__9AJ3J", nullptr, nullptr},
        {"__CPR99999999__f", nullptr, nullptr},
    };
    // clang-format on
    for (const auto &g : bad) check_golden(0, g);
}

TEST(DecodeLengthPrefixed, NestingAndWorkAreBounded) {
    std::string deep = "f__F" + std::string(100000, 'P') + "i";
    EXPECT_NE(decode_with(0, deep.c_str(), true).err, 0);
    // Function types inside parameters are read several times each; deep nests stop early.
    std::string fn = "f__F";
    for (int i = 0; i < 60; i++) fn += "PF";
    fn += "i";
    for (int i = 0; i < 60; i++) fn += "_i";
    EXPECT_NE(decode_with(0, fn.c_str(), true).err, 0);
    Decoded ok = decode_with(0, "f__FPFPFi_i_i", true);
    EXPECT_EQ(ok.err, 0);
    EXPECT_EQ(ok.text, "f(int (*)(int (*)(int)))");
}

} // namespace
