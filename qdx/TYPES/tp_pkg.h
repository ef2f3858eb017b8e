#ifndef QDX_TP_PKG_H
#define QDX_TP_PKG_H

// The type package: factory and registry of the type graph. Registration hash-conses exact
// types under their base type; enumerations and classes are never folded (the cross-unit
// merger links them instead). All packages of the process share one type tree.

#include "tp_type.h"

#include <cstdint>

// Target sizes and alignments in bits.
constexpr int TP_BOOLSZ = 8, TP_BOOLALN = 8;
constexpr int TP_CHARSZ = 8, TP_CHARALN = 8;
constexpr int TP_WCHARSZ = 16, TP_WCHARALN = 8;
constexpr int TP_SHORTSZ = 16, TP_SHORTALN = 16;
constexpr int TP_INTSZ = 32, TP_INTALN = 32;
constexpr int TP_LONGSZ = 32, TP_LONGALN = 32;
constexpr int TP_LLONGSZ = 64, TP_LLONGALN = 32, TP_LLONGALN_EABI = 64;
constexpr int TP_FLOATSZ = 32, TP_FLOATALN = 32;
constexpr int TP_DOUBLESZ = 64, TP_DOUBLEALN = 32, TP_DOUBLEALN_EABI = 64;
constexpr int TP_LDOUBLESZ = 64, TP_LDOUBLEALN = 32, TP_LDOUBLEALN_EABI = 64;
constexpr int TP_PTRSZ = 32, TP_PTRALN = 32;
constexpr int TP_VOIDSZ = 0, TP_VOIDALN = 8;

enum eABI_KIND : int { ak_vqabi = 0, ak_eabi = 1, ak_vq_arm9_abi = 2, ak_last = 3 };

// A bit count computed in 64 bits, clamped to the range of the node's size field so that
// huge aggregates saturate instead of wrapping.
int tp_clamp_size(int64_t bits);

// "$$fake<n>" from a process-wide counter, in a static buffer overwritten by the next call.
const char *make_fake_name();
bool is_fake_name(const char *name);

class TYPE_PKG : public TP_ALLOC {
public:
    TYPE *bool_t, *schar_t, *uchar_t, *wchar_t_t, *short_t, *ushort_t, *int_t, *uint_t, *long_t, *ulong_t,
        *llong_t, *ullong_t;
    TYPE *float_t, *double_t, *ldouble_t;
    TYPE *void_t, *voidptr_t;

    TYPE_PKG();
    ~TYPE_PKG();
    TYPE_PKG(const TYPE_PKG &) = delete;
    TYPE_PKG &operator=(const TYPE_PKG &) = delete;

    TYPE *root() const;
    unsigned trans_unit_id() const { return trans_unit_id_; }
    void new_trans_unit() { ++trans_unit_id_; }
    int next_guid() const { return guid; }

    // Process-wide members, shared by every package of the process.
    static TYPE *root_type();
    static int tp_count();
    static eABI_KIND abi();
    static void set_abi(eABI_KIND a);
    static bool is_eabi() { return abi() == ak_eabi; }
    // Clears the process-wide counters (fake names, class comparisons); tests only, with no
    // package alive.
    static void reset_for_tests();

    // Factories: build a node and register it; the result may be an existing exact twin.
    TYPE *mk_void();
    TYPE *mk_int(IKIND integral_kind, bool has_explicit_sign);
    TYPE *mk_int(IKIND integral_kind, bool has_explicit_sign, int size, uint32_t align, bool _is_bool,
                 bool _is_ptm);
    TYPE *mk_fltpt(FKIND fltpt_kind);
    TYPE *mk_fltpt(FKIND fltpt_kind, int size, uint32_t align);
    TYPE *mk_ptr(TYPE *type);
    TYPE *mk_ptr(TYPE *type, int size, uint32_t align);
    TYPE *mk_ref(TYPE *type);
    TYPE *mk_ref(TYPE *type, int size, uint32_t align);
    TYPE *mk_qual(TYPE *type_qualified, uint8_t qual_kind);
    TYPE *mk_qual(TYPE *type_qualified, uint8_t qual_kind, int size, uint32_t align);
    TYPE *mk_typedef(const char *name, bool is_cpp, TYPE *type_named, bool is_lowered);
    TYPE *mk_typedef(const char *name, bool is_cpp, TYPE *type_named, int size, uint32_t align,
                     bool is_lowered);
    TYPE *mk_array(TYPE *elem_type, bool is_cpp);
    TYPE *mk_array(TYPE *elem_type, bool is_cpp, int num_elem, bool is_complete);
    TYPE *mk_array(TYPE *elem_type, bool is_cpp, int num_elem, int size, uint32_t align, bool is_complete);
    TYPE *mk_ptm(TYPE *type_pointed_to, TYPE *ptm_class, int size, uint32_t align);
    // Unfrozen until type_frozen: parameters, enumerators and members are added in between.
    TYPE *mk_func(TYPE *ret_type, bool is_cpp, bool is_proto, bool is_vararg, CC_KIND i_call_conv, int size,
                  uint32_t align);
    TYPE *mk_enum(const char *name, TYPE *underlying_type);
    TYPE *mk_enum(const char *name, TYPE *underlying_type, int size, uint32_t align);
    TYPE *mk_class(const char *name, int size, uint32_t align, bool is_complete, int vtbl_loc,
                   bool is_lowered);
    TYPE *mk_struct(const char *name, int size, uint32_t align, bool is_complete, int vtbl_loc,
                    bool is_lowered);
    TYPE *mk_union(const char *name, int size, uint32_t align, bool is_complete, int vtbl_loc,
                   bool is_lowered);
    TYPE *mk_struct(const char *name);
    TYPE *mk_union(const char *name);

    TYPE *register_type(TYPE *new_type, TYPE *i_base_type);
    void type_frozen(TYPE *&type);
    void delete_type_tree(TYPE *type, bool recur, bool force);
    void remove_from_base(TYPE *type);
    void assign_uid(TYPE *type);

    static STR fix_fake_name(const char *type_name);
    static bool exact_types(const TYPE *t1, const TYPE *t2);
    static bool equal_params(const fkPARAM *p1, const fkPARAM *p2);
    static bool equal_etors(const fkETOR *e1, const fkETOR *e2);
    static TYPE *base_type(const TYPE *type);

private:
    TYPE *mk_csu(TYPE::KIND k, const char *name, int size, uint32_t align, bool is_complete, int vtbl_loc,
                 bool is_lowered);
    TYPE *mk_ptr_or_ref(TYPE::KIND k, TYPE *type, int size, uint32_t align);
    void hand_over_nodes();

    unsigned trans_unit_id_ = 0;
    int guid = 1;
    TYPE_PKG *prev_live = nullptr; // live packages, so a leaving one can hand its nodes over
    TYPE_PKG *next_live = nullptr;
};

// Cross-unit merging: links a node to an equivalent node of an earlier translation unit.
bool find_compatible_type(TYPE *t);
bool merge_types(TYPE *ntype, TYPE *otype);
// Next number of the process-wide class-comparison counter (never 0).
uint32_t tp_new_merge_id();

#endif
