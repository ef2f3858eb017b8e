// Types as C declarations: a left part (base type and everything before the declared name) and a
// right part (array bounds and parameter lists after it), as a C declarator is written.

#include "tp_type.h"

#include <cstdio>
#include <cstring>

namespace {

// The longest format passed in is "bitfld(%2d) ", which takes at most 20 characters for a 32-bit
// int, so 32 bytes leave room to spare.
std::string fmt_int(const char *f, int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, f, n);
    return buf;
}

// The integral kind is itself the index, so the order here must follow the kind values. Each name
// ends in a blank that parts it from whatever is added on its right; print() drops the blank if it
// ends the left part.
const char *const int_names[] = {"bool ",  "char ",           "unsigned char ", "wchar_t ",
                                 "short ", "unsigned short ", "int ",           "unsigned ",
                                 "long ",  "unsigned long ",  "long long ",     "unsigned long long "};
const char *const flt_names[] = {"float ", "double ", "long double "};

// Qualifier words in print order (restrict before ioport).
const struct {
    uint8_t bit;
    const char *word;
} qual_words[] = {{TQ_CONST, "const "},   {TQ_VOLATILE, "volatile "}, {TQ_PACKED, "packed "},
                  {TQ_NEAR, "near "},     {TQ_FAR, "far "},           {TQ_RESTRICT, "restrict "},
                  {TQ_IOPORT, "ioport "}, {TQ_ONCHIP, "onchip "}};

// Array bounds and parameter lists bind tighter than a pointer mark, so a pointer to either needs
// parentheses round the mark.
bool wraps(const TYPE *t) { return t->is_array() || t->is_func(); }

} // namespace

// Works from the inside out: each case prints the type it is built on into a left and a right part
// and then adds its own piece to one or both. A pointer to an array of 3 ints gets "int " and
// "[3]" from the array, turns them into "int (*" and ")[3]", and print() joins them as "int
// (*)[3]".
void TYPE::print_parts(std::string &fpart, std::string &spart, bool full, bool xml) const {
    fpart.clear();
    spart.clear();
    std::string l, r;
    switch (kind_) {
    case tpk_void: fpart = "void "; break;
    case tpk_integral:
        // The range check must come before the table lookup, as the kind is used as an index
        // unchanged.
        if (v.integral.kind < itk_bool || v.integral.kind > itk_last) tp_die("Bad kind: TYPE::print()");
        fpart = int_names[v.integral.kind];
        break;
    case tpk_fltpt:
        if (v.fkind < ftk_float || v.fkind > ftk_last) tp_die("Bad fkind: TYPE::print()");
        fpart = flt_names[v.fkind];
        break;
    case tpk_fxtpt:
        v.fxtpt.underlying_type->print_parts(fpart, spart, false, false);
        spart += " [FxtPt:" + fmt_int("%d", v.fxtpt.binpt) + "] ";
        break;
    case tpk_pointer:
    case tpk_reference: {
        const TYPE *to = kind_ == tpk_pointer ? v.type_pointed_to : v.type_referenced;
        const char *mark = kind_ == tpk_pointer ? "*" : xml ? "&#x26;" : "&";
        to->print_parts(l, r, false, false);
        bool w = wraps(to);
        fpart = l + (w ? "(" : "") + mark;
        spart = (w ? ")" : "") + r;
        break;
    }
    case tpk_qualifier: {
        std::string words;
        for (const auto &q : qual_words)
            if (v.qual.qkind & q.bit) words += q.word;
        const TYPE *u = stqs();
        u->print_parts(l, r, false, false);
        const TYPE *s = u->str();
        // Qualifiers go before a plain or named type but after a pointer: "const int", yet "int *
        // const" for a constant pointer, where "const int *" would qualify the int instead.
        bool in_front = u->is_typedef() || s->kind_ == tpk_void || s->kind_ == tpk_integral ||
                        s->kind_ == tpk_fltpt || s->is_udt();
        fpart = in_front ? words + l : l + " " + words;
        spart = r;
        break;
    }
    case tpk_typedef:
        fpart = std::string(v.tdef->name.c_str()) + " ";
        if (full) {
            v.tdef->type_named->print_parts(l, r, false, false);
            spart = "[" + l + r + "]";
        }
        break;
    // The array's own bound goes before those of its element type, so 2 rows of 3 ints print as
    // "int[2][3]". An incomplete array prints "[]". elem_type() dies if the array belongs to no
    // package.
    case tpk_array:
        elem_type()->print_parts(fpart, r, false, false);
        spart = "[" + (v.array->is_complete ? fmt_int("%d", v.array->nelem) : std::string()) + "]" + r;
        break;
    case tpk_ptm: {
        const TYPE *to = v.ptm.type_pointed_to;
        to->print_parts(l, r, false, false);
        std::string cls = v.ptm.containing_type->print(false, false) + "::*";
        bool w = wraps(to);
        fpart = l + (w ? "(" : "") + cls;
        spart = (w ? ")" : "") + r;
        break;
    }
    // The parameter list goes between the two parts of the return type: a function returning a
    // pointer to an array of 3 ints prints as "int (*())[3]". Parameters are listed only when full
    // is set, and nested types are printed without it.
    case tpk_func: {
        v.fun->ret_type->print_parts(fpart, r, false, false);
        std::string params;
        if (full)
            for (const fkPARAM *p = v.fun->params.head; p; p = p->next)
                params += (p == v.fun->params.head ? "" : ", ") + p->type_->print(false, false);
        spart = "(" + params + ")" + r;
        break;
    }
    case tpk_enum:
        fpart = std::string("enum ") + v.en->name.c_str() + " ";
        if (full)
            for (const fkETOR *e = v.en->etors.head; e; e = e->next)
                fpart += std::string("\n    ") + e->name() + " = " + fmt_int("%d", e->value());
        break;
    case tpk_class:
    case tpk_struct:
    case tpk_union:
        fpart = kind_ == tpk_class ? "class " : kind_ == tpk_struct ? "struct " : "union ";
        fpart += std::string(v.cls->name.c_str()) + " ";
        if (full) {
            // Member types are printed with full off, so a struct that holds a pointer to itself
            // prints just its name there and the recursion ends.
            for (const fkMDATA *m = v.cls->mdata.head; m; m = m->next) {
                size_t n = std::strlen(m->name());
                // Pads names to 16 columns. The test on n matters because 16 - n is unsigned and
                // would wrap to a huge count for longer names.
                fpart += std::string("\n   ") + m->name() + std::string(n < 16 ? 16 - n : 0, ' ');
                fpart += fmt_int("off:%3d ", m->loc());
                if (m->is_bitfld()) fpart += fmt_int("bitfld(%2d) ", m->bitfld_size());
                fpart += " (" + m->type()->print(false, false) + ")";
            }
        }
        break;
    default: tp_die("bad type kind: TYPE::print()");
    }
}

std::string TYPE::print(bool full, bool xml) const {
    std::string l, r;
    print_parts(l, r, full, xml);
    if (!l.empty() && l.back() == ' ') l.pop_back();
    return l + r;
}

// The text lives in one static string, so the pointer holds good only until the next call; two
// calls in one argument list would both show the same type.
const char *TYPE::printstr(bool xml) const {
    static std::string last;
    last = print(false, xml);
    return last.c_str();
}
