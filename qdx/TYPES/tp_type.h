/*
 * Models declarations as linked nodes: a TYPE carries its kind, size and alignment, a union
 * payload selected by the kind, and links to the nodes based on it. Kinds with names or lists keep
 * these in a separate record, whose TP_LIST chains hold parameters, enumerators or class members.
 * A node that takes such members is filled through the add_ methods before it is frozen, and
 * registration gives it a nonzero uid. The kind tests go through str(), which skips typedefs and
 * qualifiers in one step, so a named or qualified type answers like the type behind it.
 */
#ifndef QDX_TP_TYPE_H
#define QDX_TP_TYPE_H

// The type graph: one TYPE node per C/C++ type of a translation unit, its per-kind and member
// records, the small string class and the allocation base of the package. Sizes, offsets and
// alignments are counted in bits.

#include <cstddef>
#include <cstdint>
#include <string>

struct PSN;
class TYPE;
class TYPE_PKG;

// Ends the process: "TP>> internal error: <msg>" on stderr, status 1. Bypasses USER_MSG so that
// the package stays usable on its own.
[[noreturn]] void tp_die(const char *msg);

// Zero-filled memory from the C library; dies with "Out of memory: tp_alloc()" when none is left.
void *tp_alloc(std::size_t n);
void tp_free(void *p);

// Routes new and delete of derived classes to tp_alloc and tp_free, so their storage is zeroed
// before a constructor runs. There is no virtual destructor: delete an object through its concrete
// type, not through a TP_ALLOC or UID pointer. The operator new declared here also hides placement
// new for derived classes.
class TP_ALLOC {
public:
    static void *operator new(std::size_t n) { return tp_alloc(n); }
    static void *operator new[](std::size_t n) { return tp_alloc(n); }
    static void operator delete(void *p) noexcept { tp_free(p); }
    static void operator delete[](void *p) noexcept { tp_free(p); }
};

class UID : public TP_ALLOC {
public:
    int uid() const { return uid_; }
    void set_uid(int u) { uid_ = u; }

protected:
    int uid_ = 0; // 0 = not registered
};

// Owns its character buffer through a raw pointer, which is why copying and destruction are
// declared by hand. Declaring them suppresses implicit moves, so assigning from a temporary falls
// back to a copy. The length is kept beside the text, which makes len() constant time.
class STR : public TP_ALLOC {
public:
    STR();
    STR(const char *s); // a null pointer gives the empty string
    STR(const STR &o);
    STR &operator=(const STR &o);
    STR &operator=(const char *s);
    ~STR();
    const char *c_str() const { return str_; }
    std::size_t len() const { return len_; }

private:
    void set(const char *s, std::size_t n);
    char *str_;
    std::size_t len_;
};

enum IKIND : int {
    itk_bool = 0,
    itk_schar,
    itk_uchar,
    itk_wchar_t,
    itk_short,
    itk_ushort,
    itk_int,
    itk_uint,
    itk_long,
    itk_ulong,
    itk_llong,
    itk_ullong,
    itk_last = itk_ullong
};

enum FKIND : int { ftk_float = 0, ftk_double, ftk_ldouble, ftk_last = ftk_ldouble };

enum CC_KIND : int {
    cck_norm = 0,
    cck_int1,
    cck_int2,
    cck_int3,
    cck_int4,
    cck_int5,
    cck_int6,
    cck_int7,
    cck_int8,
    cck_int9,
    cck_last = cck_int9
};

// Flat numbering without typedef or qualifier entries. The first twelve values equal those of
// IKIND, and the floating ones are FKIND plus 12: itk_int and etk_int are both 6, and ftk_ldouble
// (2) corresponds to etk_ldouble (14). Inserting a value in one list shifts these correspondences.
// TYPE::KIND follows another order, with void first instead of last, so the two cannot be cast
// into each other.
enum ET_KIND : int {
    etk_bool = 0,
    etk_schar,
    etk_uchar,
    etk_wchar_t,
    etk_short,
    etk_ushort,
    etk_int,
    etk_uint,
    etk_long,
    etk_ulong,
    etk_llong,
    etk_ullong,
    etk_float,
    etk_double,
    etk_ldouble,
    etk_fxtpt,
    etk_pointer,
    etk_reference,
    etk_array,
    etk_ptm,
    etk_func,
    etk_enum,
    etk_class,
    etk_struct,
    etk_union,
    etk_void,
    etk_last = etk_void
};

// Qualifier set of a qualifier node (one byte).
enum : uint8_t {
    // The eight values fill the byte, one bit each, so sets combine with | (const volatile is
    // 0x03), and a ninth qualifier would need a wider type wherever uint8_t holds the set.
    TQ_CONST = 0x01,
    TQ_VOLATILE = 0x02,
    TQ_PACKED = 0x04,
    TQ_NEAR = 0x08,
    TQ_FAR = 0x10,
    TQ_IOPORT = 0x20,
    TQ_RESTRICT = 0x40,
    TQ_ONCHIP = 0x80
};

using fkACS_KIND = int;
constexpr fkACS_KIND fk_public = 0, fk_protected = 1, fk_private = 2;

// Appends r to a singly linked list kept as head and tail, linked through r->*next.
template <class T> void tp_append(T *&head, T *&tail, T *r, T *T::*next) {
    // Clearing the link makes r the end of the chain even if it came from another list. The record
    // must not already be in this list: appending the current tail again would link it to itself,
    // and count() would never finish.
    r->*next = nullptr;
    (tail ? tail->*next : head) = r;
    tail = r;
}

// Singly linked list of member records in insertion order; the records carry the `next` link.
template <class T> struct TP_LIST {
    // There is no destructor, so dropping a list leaves its records allocated unless free_all()
    // has run, and copying the struct copies two pointers to the same records.
    T *head = nullptr;
    T *tail = nullptr;
    void add(T *r) { tp_append(head, tail, r, &T::next); }
    int count() const {
        int n = 0;
        for (T *r = head; r; r = r->next) ++n;
        return n;
    }
    void free_all() {
        while (head) {
            T *n = head->next;
            delete head;
            head = n;
        }
        // add() chooses between head and tail by looking at tail alone, so a stale tail would send
        // the next record into freed memory and leave head null.
        tail = nullptr;
    }
};

struct fkPARAM {
    fkPARAM(TYPE *t, bool by_ref) : type_(t), pass_by_ref_(by_ref) {}
    TYPE *type() const { return type_; }
    bool pass_by_ref() const { return pass_by_ref_; }
    TYPE *type_;
    bool pass_by_ref_;
    fkPARAM *next = nullptr;
};

struct fkETOR {
    fkETOR(const char *name, int value) : value_(value), name_(name) {}
    int value() const { return value_; }
    const char *name() const { return name_.c_str(); }
    PSN *psn() const { return psn_; }
    int value_;
    STR name_;
    PSN *psn_ = nullptr;
    fkETOR *next = nullptr;
};

// Mind the units when combining a base with data members: a base at loc 4 starts where an fkMDATA
// loc reads 32.
struct fkBCLASS {
    fkBCLASS(TYPE *t, int loc, fkACS_KIND acs, bool is_virtual)
        : btype_(t), loc_(loc), acs_(acs), is_virtual_(is_virtual) {}
    TYPE *btype() const { return btype_; }
    int loc() const { return loc_; }
    fkACS_KIND acs() const { return acs_; }
    bool is_virtual() const { return is_virtual_; }
    TYPE *btype_;
    int loc_; // bytes
    fkACS_KIND acs_;
    bool is_virtual_;
    fkBCLASS *next = nullptr;
};

struct fkFFRIEND {
    fkFFRIEND(const char *name, TYPE *t) : name_(name), type_(t) {}
    const char *name() const { return name_.c_str(); }
    TYPE *type() const { return type_; }
    STR name_;
    TYPE *type_;
    fkFFRIEND *next = nullptr;
};

struct fkTYPE_ELEM {
    explicit fkTYPE_ELEM(TYPE *t) : type_(t) {}
    TYPE *type() const { return type_; }
    TYPE *type_;
    fkTYPE_ELEM *next = nullptr;
};

struct fkMDATA : public UID {
    fkMDATA(TYPE *t, const char *name, fkACS_KIND acs, int loc, bool is_bitfld, int bitfld_size,
            int is_mutable = 0)
        : type_(t), name_(name), acs_(acs), loc_(loc), is_bitfld_(is_bitfld), bitfld_size_(bitfld_size),
          is_mutable_(is_mutable) {}
    TYPE *type() const { return type_; }
    const char *name() const { return name_.c_str(); }
    fkACS_KIND acs() const { return acs_; }
    int loc() const { return loc_; }
    bool is_bitfld() const { return is_bitfld_; }
    int bitfld_size() const { return bitfld_size_; }
    int is_mutable() const { return is_mutable_; }
    PSN *psn() const { return psn_; }
    TYPE *type_;
    STR name_;
    fkACS_KIND acs_;
    int loc_; // bits
    bool is_bitfld_;
    int bitfld_size_;
    int is_mutable_;
    PSN *psn_ = nullptr;
    fkMDATA *next = nullptr;
};

struct fkSDATA {
    fkSDATA(TYPE *t, const char *name, fkACS_KIND acs) : type_(t), name_(name), acs_(acs) {}
    TYPE *type() const { return type_; }
    const char *name() const { return name_.c_str(); }
    fkACS_KIND acs() const { return acs_; }
    TYPE *type_;
    STR name_;
    fkACS_KIND acs_;
    fkSDATA *next = nullptr;
};

// The constructor takes the four flags as inline, virtual, pure, static, while the fields stand as
// inline, static, virtual, pure. They are adjacent bools, so a wrong order at a call compiles
// silently.
struct fkMFUNC {
    fkMFUNC(const char *name, TYPE *t, fkACS_KIND acs, int vtable_idx, bool is_inline, bool is_virtual,
            bool is_pure, bool is_static)
        : type_(t), name_(name), acs_(acs), vtable_idx_(vtable_idx), is_inline_(is_inline),
          is_static_(is_static), is_virtual_(is_virtual), is_pure_(is_pure) {}
    TYPE *type() const { return type_; }
    const char *name() const { return name_.c_str(); }
    fkACS_KIND acs() const { return acs_; }
    int vtable_idx() const { return vtable_idx_; }
    bool is_inline() const { return is_inline_; }
    bool is_static() const { return is_static_; }
    bool is_virtual() const { return is_virtual_; }
    bool is_pure() const { return is_pure_; }
    TYPE *type_;
    STR name_;
    fkACS_KIND acs_;
    int vtable_idx_;
    bool is_inline_, is_static_, is_virtual_, is_pure_;
    fkMFUNC *next = nullptr;
};

// The member is an untyped pointer without a tag, so a reader has to know from elsewhere which
// record type it holds. Freeing an fkADECL leaves that member alone.
struct fkADECL {
    fkADECL(fkACS_KIND acs, void *member) : acs_(acs), member_(member) {}
    fkACS_KIND acs() const { return acs_; }
    void *member() const { return member_; }
    fkACS_KIND acs_;
    void *member_;
    fkADECL *next = nullptr;
};

struct TDEF_TYPE : public TP_ALLOC {
    TYPE *type_named = nullptr;
    STR name;
    bool is_lowered = false;
};

struct AR_TYPE : public TP_ALLOC {
    TYPE *elemtype = nullptr; // without the array's own qualifiers
    int nelem = 0;            // 0 when unknown
    bool is_complete = false;
};

struct ENUM_TYPE : public TP_ALLOC {
    TYPE *storage_type = nullptr;
    STR name;
    TP_LIST<fkETOR> etors;
    bool is_complete = false;
};

struct FUNC_TYPE : public TP_ALLOC {
    TYPE *ret_type = nullptr;
    TP_LIST<fkPARAM> params;
    CC_KIND call_conv = cck_norm;
    bool is_vararg = false;
    bool is_proto = false;
};

// One record serves class, struct and union; the kind of the TYPE node tells them apart. Its lists
// do not free themselves, so their records must be released with free_all() before this record
// goes. cfriends and ntypes share an element type and differ by list alone.
struct CLASS_TYPE : public TP_ALLOC {
    bool is_complete = false;
    bool is_lowered = false;
    STR name;
    int vtbl_loc = 0;
    TP_LIST<fkBCLASS> bclasses;
    TP_LIST<fkADECL> adecls;
    TP_LIST<fkFFRIEND> ffriends;
    TP_LIST<fkTYPE_ELEM> cfriends;
    TP_LIST<fkTYPE_ELEM> ntypes;
    TP_LIST<fkMDATA> mdata;
    TP_LIST<fkSDATA> sdata;
    TP_LIST<fkMFUNC> mfuncs;
    TP_LIST<fkPARAM> params;
};

// Nodes refer to one another by pointer, and a factory may answer with an existing twin, so
// callers must keep the pointer they get back. The uid, the marks and the list links belong to one
// node, hence no copying.
class TYPE : public UID {
public:
    enum KIND : int {
        tpk_void = 0,
        tpk_integral,
        tpk_fltpt,
        tpk_fxtpt,
        tpk_pointer,
        tpk_reference,
        tpk_qualifier,
        tpk_typedef,
        tpk_array,
        tpk_ptm,
        tpk_func,
        tpk_enum,
        tpk_class,
        tpk_struct,
        tpk_union,
        tpk_last = tpk_union
    };

    // Bare void node: size 0, alignment 8, frozen.
    explicit TYPE(KIND k);
    // Class, struct or union without members, not frozen.
    TYPE(KIND k, const char *name, int size, uint32_t align);
    // Any kind: clears the bookkeeping, stores the geometry and allocates the per-kind record.
    // `refd` is the type behind typedefs and qualifiers (null: the node itself).
    TYPE(KIND k, int size, uint32_t align, TYPE *refd);
    virtual ~TYPE();
    TYPE(const TYPE &) = delete;
    TYPE &operator=(const TYPE &) = delete;

    // Views.
    TYPE *str() const { return refd_type_; }
    TYPE *stds() const;
    TYPE *stqs() const;
    TYPE *getr(KIND k) const;
    TYPE *get(KIND k) const;
    TYPE *getr_csu() const;

    // These tests read the kind behind typedefs and qualifiers. For a typedef of const int,
    // refd_type_ is the int node, so is_integral() is true; is_typedef() and is_qualifier() look
    // at the node's own kind, so is_typedef() is true as well.
    bool is_void() const { return str()->kind_ == tpk_void; }
    bool is_integral() const { return str()->kind_ == tpk_integral; }
    bool is_fltpt() const { return str()->kind_ == tpk_fltpt; }
    bool is_reference() const { return str()->kind_ == tpk_reference; }
    bool is_array() const { return str()->kind_ == tpk_array; }
    bool is_func() const { return str()->kind_ == tpk_func; }
    bool is_enum() const { return str()->kind_ == tpk_enum; }
    bool is_union() const { return str()->kind_ == tpk_union; }
    bool is_ptm() const { return str()->kind_ == tpk_ptm; }
    bool is_csu() const;
    bool is_udt() const;
    bool is_typedef() const { return kind_ == tpk_typedef; }
    bool is_qualifier() const { return kind_ == tpk_qualifier; }

    // Field accessors (checked views).
    IKIND int_kind() const;
    bool has_explicit_sign() const;
    FKIND fltpt_kind() const;
    int binpt() const;
    TYPE *type_referenced() const;
    TYPE *ptm_class() const;
    int num_elem() const;
    TYPE *return_type() const;
    fkPARAM *args() const;
    CC_KIND call_conv() const;
    bool is_vararg() const;
    bool is_proto() const;
    fkETOR *etors() const;
    TYPE *type_named() const;
    bool typedef_is_lowered() const;
    TYPE *imm_type_qualified() const;
    uint8_t imm_qual_kind() const;
    fkMDATA *mdata() const;
    fkSDATA *sdata() const;
    fkMFUNC *mfuncs() const;
    fkBCLASS *bclasses() const;
    fkTYPE_ELEM *cfriends() const;
    fkFFRIEND *ffriends() const;
    fkTYPE_ELEM *ntypes() const;

    TYPE *type_pointed_to() const;
    TYPE *underlying_type() const;
    const char *name() const;
    bool is_complete() const;
    void set_is_complete(bool c);
    TYPE *elem_type() const;

    uint8_t qual_kind(bool incl_elem_quals) const;
    bool is_qualified() const;
    bool is_const() const { return qual_kind(true) & TQ_CONST; }
    bool is_volatile() const { return qual_kind(true) & TQ_VOLATILE; }
    bool is_packed() const { return qual_kind(true) & TQ_PACKED; }
    bool is_near() const { return qual_kind(true) & TQ_NEAR; }
    bool is_far() const { return qual_kind(true) & TQ_FAR; }
    bool is_ioport() const { return qual_kind(true) & TQ_IOPORT; }
    bool is_restrict() const { return qual_kind(true) & TQ_RESTRICT; }
    bool is_onchip() const { return qual_kind(true) & TQ_ONCHIP; }

    bool is_bool() const;
    bool is_lowered_ptm() const;
    bool is_lowered() const;
    ET_KIND ekind() const;
    TYPE *base_type() const;

    // Bookkeeping.
    KIND kind() const { return kind_; }
    int size() const { return size_; }
    uint32_t align() const { return align_; }
    TYPE_PKG *tp() const { return tp_; }
    void set_tp(TYPE_PKG *p) { tp_ = p; }
    bool is_frozen() const { return frozen_; }
    // Freezing is one-way through the public interface, as are the merged, written and referenced
    // marks: their setters take no argument and just raise the flag.
    void set_frozen() { frozen_ = true; }
    bool is_registered() const { return uid_ != 0; }
    bool is_merged() const { return merged_; }
    void set_merged() { merged_ = true; }
    bool written() const { return written_; }
    void set_written() { written_ = true; }
    bool referenced() const { return referenced_; }
    void set_referenced() { referenced_ = true; }
    bool is_cpp() const { return is_cpp_decl; }
    void set_cpp(int c) { is_cpp_decl = c != 0; }
    unsigned trans_unit_id() const { return trans_unit_id_; }
    void set_trans_unit(unsigned id) { trans_unit_id_ = id; }
    uint32_t csu_merge_id() const { return csu_merge_id_; }
    void set_csu_merge_id(uint32_t id) { csu_merge_id_ = id; }
    void update_size(int s) { size_ = s; }
    PSN *psn() const { return psn_; }
    TYPE *based_types() const { return based_types_; }
    TYPE *next_based() const { return next_base; }
    void add_base(TYPE *t);
    // A node has a single next_base link, so it can sit in one base's list at a time; take it out
    // here before adding it to another.
    bool unlink_based(TYPE *t); // false when t is not in this node's list
    TYPE *equiv() const { return equiv_type; }
    TYPE *get_equiv() const;
    void set_equiv(TYPE *t);
    // Link to the type this one was derived from in the source; nothing in this build sets it.
    TYPE *src_type() const { return src_type_; }

    // List builders; each clears the record's link and appends it.
    void add_etor(fkETOR *e);
    void add_arg(fkPARAM *p);
    void add_bclass(fkBCLASS *b);
    void add_cfriend(fkTYPE_ELEM *c);
    void add_ntype(fkTYPE_ELEM *n);
    void add_mdata(fkMDATA *m);
    void add_sdata(fkSDATA *s);
    void add_mfunc(fkMFUNC *m);

    // Declaration text: left part (before the declared name) and right part (after it).
    void print_parts(std::string &fpart, std::string &spart, bool full, bool xml) const;
    std::string print(bool full, bool xml) const;
    const char *printstr(bool xml) const; // valid until the next call

private:
    friend class TYPE_PKG;
    void check_nfrozen() const;
    void create_subparts();
    CLASS_TYPE *csu_rec() const;

    struct INTEGRAL_INFO {
        IKIND kind;
        bool has_expl_sign;
        bool is_boolean_int;
        bool is_ptm_int;
    };
    // binpt keeps eight signed bits, so values outside -128 to 127 do not fit, although the
    // accessor returns int.
    struct FXTPT_INFO {
        TYPE *underlying_type;
        int8_t binpt;
    };
    struct QUAL_INFO {
        TYPE *type_qualified;
        uint8_t qkind;
    };
    struct PTM_INFO {
        TYPE *type_pointed_to;
        TYPE *containing_type;
    };
    // kind_ decides which member is live, and reading another one is meaningless. Records holding
    // a STR or default-initialised fields have non-trivial constructors and could not sit in this
    // union without hand-written construction, so they are held by pointer; the small INFO structs
    // are plain data.
    union PAYLOAD {
        INTEGRAL_INFO integral;
        FKIND fkind;
        FXTPT_INFO fxtpt;
        TYPE *type_pointed_to;
        TYPE *type_referenced;
        QUAL_INFO qual;
        TDEF_TYPE *tdef;
        AR_TYPE *array;
        PTM_INFO ptm;
        FUNC_TYPE *fun;
        ENUM_TYPE *en;
        CLASS_TYPE *cls;
    };

    KIND kind_;
    int size_;
    uint32_t align_;
    TYPE_PKG *tp_ = nullptr;
    bool frozen_ = false;
    bool merged_ = false;
    TYPE *refd_type_;
    PSN *psn_ = nullptr;
    bool written_ = false;
    bool referenced_ = false;
    unsigned trans_unit_id_ = 0;
    uint32_t csu_merge_id_ = 0;
    TYPE *equiv_type = nullptr;
    bool is_cpp_decl = false;
    PAYLOAD v{};
    TYPE *based_types_ = nullptr;
    TYPE *next_base = nullptr;
    // Unlinking the last entry has to move this back to its predecessor, or to null for an emptied
    // list; otherwise the next append hangs the node behind one that has left.
    TYPE *based_last_ = nullptr; // tail of based_types_, so appends stay O(1)
    TYPE *src_type_ = nullptr;
};

#endif
