// Length-prefixed demangling (scheme 0).
//
// The decoder streams its output. What must be written out of text order (the class
// before the name, the return type before both, the declarator around a type) is re-read
// from their saved positions with output on or off. Every read goes through one reader that
// honours the current limit and stops reading once the name is bad, so that a bad name ends
// quickly whatever the grammar still expects.
#include "decode_impl.h"

#include <cstdio>
#include <cstring>

namespace {

// Turns a scheme 0 name into a readable declaration by recursive descent. decode_identifier passes
// through a name without "__", expands a compressed one into the tail of the output buffer, and
// picks the grammar entry by prefix. An identifier is read once in silence to find its pieces,
// then again in the order they are written, while a template block carries the placeholder
// numbering from list to list. Position, limit and suppression counter are shared by the whole
// descent, so a method that changes one must leave it as its caller expects.
constexpr size_t NPOS = static_cast<size_t>(-1);

// State of one full_identifier call, living on its stack and reached through LP::tpb. It decides
// whether a template list shows its arguments, as in <int>, or placeholders, as in <T1>, which a
// closing " [with T1=int]" explains.
struct a_template_param_block {
    // Number of placeholder lists met so far in the current pass. It picks the letter: T at level
    // 1, U at 2, V at 3. Both writing passes start it from 0, so that they number the lists alike.
    unsigned long nesting_level;
    // Position of the last specialization marker found by the silent pass. Lists that start before
    // it show their real arguments; the initial 0 lies before no list.
    size_t final_specialization;
    bool set_final_specialization;
    bool actual_template_args_until_final_specialization;
    bool output_only_correspondences;
    bool first_correspondence;
    bool use_old_form_for_template_output;
    bool after_partial_specialization;
    int correspondence_suppression; // suppression level outside the correspondence pass
};

enum TypeKind { TK_BASE, TK_POINTER, TK_FUNC, TK_ARRAY };

struct OpCode {
    const char *code;
    const char *text;
};

// Three-letter codes first, so that they win over their two-letter beginnings.
// clang-format off
const OpCode op_codes[] = {
    {"apl", "+="}, {"ami", "-="}, {"amu", "*="}, {"adv", "/="},   {"amd", "%="},
    {"aer", "^="}, {"aad", "&="}, {"aor", "|="}, {"ars", ">>="},  {"als", "<<="},
    {"nwa", "new[]"}, {"dla", "delete[]"},
    {"nw", "new"}, {"dl", "delete"}, {"pl", "+"},  {"mi", "-"},  {"ml", "*"},  {"dv", "/"},
    {"md", "%"},   {"er", "^"},      {"ad", "&"},  {"or", "|"},  {"co", "~"},  {"nt", "!"},
    {"as", "="},   {"lt", "<"},      {"gt", ">"},  {"ls", "<<"}, {"rs", ">>"}, {"eq", "=="},
    {"ne", "!="},  {"le", "<="},     {"ge", ">="}, {"aa", "&&"}, {"oo", "||"}, {"pp", "++"},
    {"mm", "--"},  {"cm", ","},      {"rm", "->*"}, {"rf", "->"}, {"cl", "()"}, {"vc", "[]"},
    {"qs", "?"},
    {"cs", "cast"}, {"sz", "sizeof("}, {"af", "__alignof__("}, {"uu", "__uuidof("},
};
// clang-format on

bool type_taking(const OpCode *op) {
    return std::strcmp(op->code, "cs") == 0 || std::strcmp(op->code, "sz") == 0 ||
           std::strcmp(op->code, "af") == 0 || std::strcmp(op->code, "uu") == 0;
}

// Returns null for anything that is not a qualifier, the '\0' of a finished text included, which
// is what ends the loops that skip qualifiers.
const char *qual_text(char c) {
    switch (c) {
    case 'C': return "const";
    case 'V': return "volatile";
    case 'E': return "far";
    case 'I': return "ioport";
    case 'O': return "onchip";
    default: return nullptr;
    }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct LP {
    a_decode_control_block *cb;
    const char *s;
    size_t total; // length of the text
    size_t pos = 0;
    // End of the text that may be read now. length() narrows it to a counted part, and the caller
    // puts the returned old value back.
    size_t limit;
    bool decorate;
    // Null means that template lists show their real arguments and take no part in the placeholder
    // numbering.
    a_template_param_block *tpb = nullptr;
    int no_args = 0; // template argument lists are read silently (constructor names)

    // Single gate for parsing reads. Each call costs one unit of work, which bounds the repeated
    // reading of nested types. Past the limit, past the budget or after an error it gives '\0',
    // the value that scanning loops stop on.
    char at(size_t i) {
        if (cb->err_in_id) return '\0';
        if (++cb->work > DECODE_MAX_WORK) {
            dec_bad(cb);
            return '\0';
        }
        return i < limit ? s[i] : '\0';
    }
    char cur() { return at(pos); }
    bool starts(const char *p) {
        for (size_t k = 0; p[k]; k++)
            if (at(pos + k) != p[k]) return false;
        return true;
    }
    bool eat(const char *p) {
        if (!starts(p)) return false;
        pos += std::strlen(p);
        return true;
    }
    void bad() { dec_bad(cb); }
    void put(const char *t) { dec_write(cb, t); }
    void put_n(const char *t, size_t n) { dec_write_n(cb, t, n); }
    void put_num(unsigned long v) {
        char b[32];
        std::snprintf(b, sizeof b, "%lu", v);
        put(b);
    }
    void quiet() { cb->suppress_id_output++; }
    // Must pair with quiet(). The calls nest, so text appears again only when the outermost pair
    // is closed.
    void loud() { cb->suppress_id_output--; }

    // A run of decimal digits; bounded so that it cannot overflow.
    bool number(unsigned long *v) {
        if (!is_digit(cur())) return false;
        unsigned long n = 0;
        for (char d = cur(); is_digit(d); d = cur()) {
            // Below the cap, n * 10 + 9 still fits 32 bits. "1234567890" reaches 123456789 after
            // nine digits, and the tenth sets it to 100000000.
            if (n < 100000000ul)
                n = n * 10 + unsigned(d - '0');
            else
                n = 100000000ul; // beyond anything a text can hold
            pos++;
        }
        *v = n;
        return true;
    }

    // A length: the limit becomes the end of the counted text. Returns the old limit.
    size_t length(unsigned long *len) {
        size_t old = limit;
        unsigned long n;
        if (!number(&n)) {
            bad();
            *len = 0;
            return old;
        }
        // In "3Foobar" the position is now at F and the limit lands after "Foo". A count beyond
        // the enclosing text is an error and is clipped, so the new limit never passes the old
        // one.
        size_t left = limit > pos ? limit - pos : 0;
        if (n > left) {
            bad();
            n = left;
        }
        *len = n;
        limit = pos + n;
        return old;
    }

    // Counts the recursion depth for the life of a call. The destructor lowers it even when the
    // bound was exceeded, so the count stays balanced on early returns.
    struct Guard {
        LP &lp;
        bool ok;
        explicit Guard(LP &l) : lp(l), ok(++l.cb->depth <= DECODE_MAX_DEPTH) {
            if (!ok) l.bad();
        }
        ~Guard() { lp.cb->depth--; }
    };

    // Looks past qualifiers without moving the position. The caller uses the answer to choose
    // between a space and parentheses around a declarator.
    TypeKind kind_at(size_t i) {
        while (qual_text(at(i))) i++;
        switch (at(i)) {
        case 'F': return TK_FUNC;
        case 'A': return TK_ARRAY;
        case 'P':
        case 'R':
        case 'M': return TK_POINTER;
        default: return TK_BASE;
        }
    }

    const OpCode *op_at(size_t i) {
        // The first match in table order wins: "apl" gives "+=", where a two-letter entry could
        // otherwise match the beginning of a longer code.
        for (const auto &op : op_codes) {
            size_t k = 0;
            while (op.code[k] && at(i + k) == op.code[k]) k++;
            if (!op.code[k]) return &op;
        }
        return nullptr;
    }

    void type(int mode);
    void both_type() { type(3); }
    void silent_type() {
        quiet();
        type(3);
        loud();
    }
    void class_type_name(bool only_last);
    void simple_type_name(bool write);
    void qualified_name(bool only_last);
    void template_param_name(bool nontype);
    void template_args(bool partial, bool old_form);
    void constant();
    void operation();
    void param_list();
    bool demangle_name(bool stop_on_underscores, size_t class_pos, bool want_rest);
    void full_identifier(bool suppress_class_local);
    void write_last_component(size_t class_pos);
    void vtable_class_name();
};

// ---- types ----

void LP::type(int mode) {
    if (mode == 3) {
        size_t p0 = pos;
        type(1);
        size_t p1 = pos;
        pos = p0;
        type(2);
        // Both halves read the same text and have to end at the same place; a difference means the
        // name is malformed.
        if (pos != p1) bad();
        return;
    }
    Guard g(*this);
    if (!g.ok) return;
    char quals[8];
    int nq = 0;
    for (char q = cur(); qual_text(q); q = cur()) {
        if (nq == 8) {
            bad();
            return;
        }
        quals[nq++] = q;
        pos++;
    }
    // For a pointer the qualifiers follow the star: "CPc" gives "char *const", whereas in "PCc"
    // they belong to the base type and give "const char *".
    auto quals_after = [&] {
        for (int i = 0; i < nq; i++) {
            put(qual_text(quals[i]));
            put(" ");
        }
    };
    char c = cur();
    switch (c) {
    case 'P':
    case 'R':
    case 'M': {
        pos++;
        size_t cls = pos;
        // The class comes before the member type in the text but is written after it, so it is
        // skipped in silence here and read again from cls.
        if (c == 'M') {
            quiet();
            class_type_name(false);
            loud();
        }
        TypeKind k = kind_at(pos);
        if (mode == 1) {
            type(1);
            // A pointer to a function or array needs parentheses, or the star would bind to the
            // wrong part. Mode 2 closes them under the same condition, so the two tests must stay
            // alike.
            if (k == TK_FUNC || k == TK_ARRAY)
                put("(");
            else if (k != TK_POINTER)
                put(" ");
            if (c == 'M') {
                size_t save = pos;
                pos = cls;
                class_type_name(false);
                pos = save;
                put("::*");
            } else {
                put(c == 'P' ? "*" : "&");
            }
            quals_after();
        } else {
            if (k == TK_FUNC || k == TK_ARRAY) put(")");
            type(2);
        }
        return;
    }
    case 'F': {
        pos++;
        if (cur() == 'K') pos++;
        size_t params = pos;
        // The parameters come before the return type in the text. Reading them silently first
        // shows whether a "_" and a return type follow, and where.
        quiet();
        param_list();
        loud();
        bool has_ret = cur() == '_';
        if (has_ret) pos++;
        size_t ret = pos;
        if (mode == 1) {
            // Mode 1 writes the front half of the return type alone; the parameters wait for mode
            // 2, behind the function's name.
            if (has_ret) {
                TypeKind k = kind_at(pos);
                type(1);
                if (k == TK_BASE) put(" ");
            }
        } else {
            pos = params;
            param_list();
            // Qualifiers in front of F belong to a member function and follow the parameter list:
            // "CFv" ends in "() const".
            for (int i = 0; i < nq; i++) {
                put(" ");
                put(qual_text(quals[i]));
            }
            if (has_ret) {
                pos = ret;
                type(2);
            }
        }
        if (!has_ret) pos = ret;
        return;
    }
    case 'A': {
        pos++;
        size_t bound = pos;
        bool expr = false;
        // "A_" introduces a bound that is an expression. It is parsed silently here to find its
        // end and written by a second read in mode 2.
        if (cur() == '_') {
            pos++;
            bound = pos;
            expr = true;
            quiet();
            constant();
            loud();
        } else {
            unsigned long v;
            if (!number(&v)) bad();
        }
        size_t bound_end = pos;
        if (!eat("_")) {
            bad();
            return;
        }
        if (mode == 1) {
            TypeKind k = kind_at(pos);
            type(1);
            if (k == TK_BASE) put(" ");
        } else {
            put("[");
            size_t save = pos;
            if (expr) {
                pos = bound;
                // A plain bound is copied as digits, so "A10_i" gives "int [10]". The single digit
                // 0 stands for an unknown bound and leaves the brackets empty.
                constant();
            } else if (!(bound_end - bound == 1 && s[bound] == '0')) {
                put_n(s + bound, bound_end - bound);
            }
            pos = save;
            put("]");
            type(2);
        }
        return;
    }
    default: break;
    }
    // Base types: qualifiers in front.
    if (mode == 2) quiet();
    for (int i = 0; i < nq; i++) {
        put(qual_text(quals[i]));
        put(" ");
    }
    if (is_digit(c) || c == 'Q' || c == 'Z') {
        class_type_name(false);
    } else {
        const char *sign = nullptr;
        if (c == 'S' || c == 'U') {
            sign = c == 'S' ? "signed " : "unsigned ";
            pos++;
            c = cur();
        }
        const char *t = nullptr;
        switch (c) {
        case 'v': t = "void"; break;
        case 'b': t = "bool"; break;
        case 'c': t = "char"; break;
        case 's': t = "short"; break;
        case 'i': t = "int"; break;
        case 'l': t = "long"; break;
        case 'L': t = "long long"; break;
        case 'f': t = "float"; break;
        case 'd': t = "double"; break;
        case 'r': t = "long double"; break;
        case 'w': t = "wchar_t"; break;
        // The digit after m selects the width, so "Um8" gives "unsigned __int64". The extra step
        // goes over the m; the common one below goes over the digit.
        case 'm':
            switch (at(pos + 1)) {
            case '1': t = "__int8"; break;
            case '2': t = "__int16"; break;
            case '4': t = "__int32"; break;
            case '8': t = "__int64"; break;
            default: break;
            }
            if (t) pos++;
            break;
        default: break;
        }
        if (!t) {
            bad();
        } else {
            pos++;
            if (sign) put(sign);
            put(t);
        }
    }
    if (mode == 2) loud();
}

// "(" parameters ")": T d repeats parameter d, N c d repeats it c times.
void LP::param_list() {
    put("(");
    // Start positions of the first nine parameters, so that a repeat can read the type again. NPOS
    // marks a parameter that was itself a repeat and cannot be referred to.
    size_t remembered[9];
    int count = 0;
    bool first = true;
    // A lone v means no parameters and leaves the parentheses empty. A v in another place is read
    // as an ordinary type.
    if (cur() == 'v' &&
        (at(pos + 1) == '\0' || at(pos + 1) == '_' || at(pos + 1) == 'e' || at(pos + 1) == 'F')) {
        pos++;
    } else {
        for (;;) {
            char c = cur();
            if (c == '\0' || c == 'e' || c == '_' || c == 'F') break;
            // Count and index are one digit each, since a class name starting with its own length
            // may follow directly. "iPcT2N21" gives "(int, char *, char *, int, int)": T2 repeats
            // parameter 2, and N21 repeats parameter 1 twice.
            if (c == 'T' || c == 'N') {
                pos++;
                unsigned long times = 1;
                if (c == 'N') {
                    char t = cur();
                    if (!is_digit(t)) {
                        bad();
                        break;
                    }
                    times = unsigned(t - '0');
                    pos++;
                }
                char d = cur();
                if (!is_digit(d) || d == '0') {
                    bad();
                    break;
                }
                pos++;
                int index = d - '1';
                if (index >= count || index >= 9 || remembered[index] == NPOS) {
                    bad();
                    break;
                }
                for (unsigned long r = 0; r < times; r++) {
                    if (!first) put(", ");
                    first = false;
                    size_t save = pos;
                    pos = remembered[index];
                    both_type();
                    pos = save;
                    // A repeated parameter still takes a number of its own, so later references
                    // count it.
                    if (count < 9) remembered[count] = NPOS;
                    count++;
                }
                continue;
            }
            if (!first) put(", ");
            first = false;
            if (count < 9) remembered[count] = pos;
            count++;
            both_type();
            if (cb->err_in_id) break;
        }
        if (cur() == 'e') {
            pos++;
            if (!first) put(", ");
            put("...");
        }
    }
    put(")");
}

// Z index [_ depth] [__tm__ args] Z.
void LP::template_param_name(bool nontype) {
    if (!eat("Z")) {
        bad();
        return;
    }
    unsigned long index, depth = 1;
    if (!number(&index)) {
        bad();
        return;
    }
    // One underscore introduces a depth, while two may begin "__tm__", so the second character
    // must be checked before one is consumed.
    if (cur() == '_' && at(pos + 1) != '_') {
        pos++;
        if (!number(&depth)) {
            bad();
            return;
        }
    }
    // "Z1Z" gives T1 and "Z1_2Z" gives U1; for constants the letters start at N. From depth 4 on,
    // letters give way to the long form, such as T_4_1. template_args uses the same spelling, and
    // the two must agree for the placeholders to match.
    if (depth >= 1 && depth <= 3) {
        char letter = char((nontype ? 'N' : 'T') + (depth - 1));
        char b[2] = {letter, '\0'};
        put(b);
        put_num(index);
    } else {
        char b[64];
        std::snprintf(b, sizeof b, "%s_%lu_%lu", nontype ? "N" : "T", depth, index);
        put(b);
    }
    if (eat("__tm__")) {
        a_template_param_block *saved = tpb;
        // The block is set aside while these arguments are read, so they are shown as they are and
        // do not advance the placeholder numbering.
        tpb = nullptr;
        template_args(false, false);
        tpb = saved;
    }
    if (!eat("Z")) bad();
}

// Q count _ names, or a simple type name.
void LP::class_type_name(bool only_last) {
    Guard g(*this);
    if (!g.ok) return;
    if (cur() == 'Q')
        qualified_name(only_last);
    else
        simple_type_name(true);
}

void LP::qualified_name(bool only_last) {
    pos++; // Q
    unsigned long n;
    if (!number(&n) || n == 0 || !eat("_")) {
        bad();
        return;
    }
    for (unsigned long i = 0; i < n && !cb->err_in_id; i++) {
        // "Q2_3Foo3Bar" gives "Foo::Bar", or "Bar" when only the last part is wanted. Hidden
        // components are still parsed, as that is the way to find where the next one begins.
        bool hide = only_last && i + 1 < n;
        if (hide) quiet();
        // Only the last component wanted: its separators go with the others.
        if (i && !only_last) put("::");
        simple_type_name(true);
        if (hide) loud();
    }
}

// Reads one counted name. Whatever happens inside the count, the position ends right behind it and
// the old limit returns, so the caller resumes at a known place.
void LP::simple_type_name(bool /*write*/) {
    if (cur() == 'Z') {
        template_param_name(false);
        return;
    }
    unsigned long len;
    size_t old = length(&len);
    size_t start = pos, end = limit;
    // A function-local class: name "__L" block "__" function.
    size_t local = NPOS;
    // Shorter text cannot hold a name, the three-character mark and the four characters required
    // after it.
    if (len > 7) {
        for (size_t i = start; i + 3 < end; i++)
            if (s[i] == '_' && s[i + 1] == '_' && s[i + 2] == 'L' && end - (i + 3) > 3) {
                local = i;
                break;
            }
    }
    if (local != NPOS) {
        // The function comes last in the text but is written first: "12A__L1__f__Fv" gives
        // "f()[block 1]::A". The name is then read from the start with the limit at the mark, so
        // that it stops before "__L".
        pos = local + 3;
        unsigned long block;
        if (!number(&block) || !eat("__")) {
            bad();
        } else {
            full_identifier(false);
            if (block) {
                put("[block ");
                put_num(block);
                put("]");
            }
            put("::");
        }
        pos = start;
        limit = local;
        demangle_name(false, NPOS, false);
        limit = end;
    } else {
        demangle_name(false, NPOS, false);
    }
    pos = end;
    limit = old;
}

// ---- template arguments and constants ----

void LP::template_args(bool partial, bool old_form) {
    Guard g(*this);
    if (!g.ok) return;
    a_template_param_block *orig = tpb;
    a_template_param_block *t = tpb;
    size_t list_pos = pos;
    if (no_args) quiet();
    if (t && t->set_final_specialization) t = nullptr; // the silent first pass only looks for markers
    // Real arguments are shown without a block, for a partial specialization's own list, in the
    // old form, and for lists in front of the last specialization marker. The remaining lists get
    // placeholders.
    bool actual = !t || partial || old_form || t->use_old_form_for_template_output ||
                  (t->actual_template_args_until_final_specialization && list_pos < t->final_specialization);
    // Behind a partial specialization the ordinary list is silent in the main pass; its arguments
    // appear among the correspondences instead.
    bool hidden = !actual && t->after_partial_specialization;
    unsigned long depth = 0;
    // Only placeholder lists are counted. The enclosing class is written before its member, so a
    // member template of a class template gets U1 where the class has T1.
    if (!actual) depth = ++t->nesting_level;
    // Arguments below are types and constants of their own: no placeholders there.
    tpb = nullptr;
    // False in the correspondence pass for a placeholder list, which then contributes its
    // "name=actual" entries.
    bool main_out = !(t && t->output_only_correspondences && !actual);
    if (hidden && !(t && t->output_only_correspondences)) quiet();
    put("<");
    unsigned long len;
    size_t old = length(&len);
    if (!eat("_")) bad();
    unsigned long index = 0;
    while (!cb->err_in_id && cur() != '\0') {
        if (index) put(", ");
        index++;
        bool nontype = cur() == 'X';
        if (actual || !main_out) {
            if (!actual) {
                // Correspondence pass: "name=actual", written through the outer silence.
                int saved = cb->suppress_id_output;
                // The pass runs silently as a whole. Going back to the level from before it lets
                // just these entries through, and they stay hidden when the entire identifier is
                // being read in silence.
                cb->suppress_id_output = t->correspondence_suppression;
                put(t->first_correspondence ? " [with " : ", ");
                t->first_correspondence = false;
                char b[64];
                if (depth <= 3)
                    std::snprintf(b, sizeof b, "%c%lu", char((nontype ? 'N' : 'T') + depth - 1), index);
                else
                    std::snprintf(b, sizeof b, "%s_%lu_%lu", nontype ? "N" : "T", depth, index);
                put(b);
                put("=");
                if (nontype) {
                    pos++;
                    constant();
                } else {
                    both_type();
                }
                cb->suppress_id_output = saved;
            } else if (nontype) {
                pos++;
                constant();
            } else {
                both_type();
            }
        } else {
            char b[64];
            if (depth <= 3)
                std::snprintf(b, sizeof b, "%c%lu", char((nontype ? 'N' : 'T') + depth - 1), index);
            else
                std::snprintf(b, sizeof b, "%s_%lu_%lu", nontype ? "N" : "T", depth, index);
            // The placeholder stands in for the argument, which is then read silently to reach the
            // next one.
            put(b);
            quiet();
            if (nontype) {
                pos++;
                constant();
            } else {
                both_type();
            }
            loud();
        }
    }
    // A list without arguments is malformed. The position then moves to the end of the count in
    // any case, so the caller continues behind the list.
    if (index == 0) bad();
    pos = limit;
    limit = old;
    put(">");
    if (hidden && !(t && t->output_only_correspondences)) loud();
    if (no_args) loud();
    tpb = orig;
}

// Reads a type followed by a value. The type is skipped at first because the form of the value
// decides whether it is written: "CiL15" gives "(int)5", but "CbL11" gives "true" with no cast.
void LP::constant() {
    Guard g(*this);
    if (!g.ok) return;
    if (cur() == 'C') pos++;
    size_t type_pos = pos;
    silent_type();
    auto write_type_paren = [&] {
        size_t save = pos;
        pos = type_pos;
        put("(");
        both_type();
        put(")");
        pos = save;
    };
    char c = cur();
    // A counted identifier is the address of an entity, written with "&".
    if (is_digit(c)) {
        unsigned long len;
        size_t old = length(&len);
        size_t end = limit;
        put("&");
        full_identifier(false);
        pos = end;
        limit = old;
    } else if (c == 'L' && at(pos + 1) == 'M') {
        pos += 2;
        // The class of the constant's type (a pointer to member).
        size_t cls = type_pos;
        while (qual_text(at(cls))) cls++;
        bool member = at(cls) == 'M';
        auto write_class = [&] {
            size_t save = pos;
            pos = cls + 1;
            class_type_name(false);
            pos = save;
        };
        // After "LM" a 0 is a null member pointer, v with a number is a virtual function, and
        // anything else is the counted name of a member. A length does not start with 0, so the
        // first case cannot be mistaken for the last.
        if (cur() == '0') {
            pos++;
            write_type_paren();
            put("0");
        } else if (cur() == 'v') {
            pos++;
            size_t d = pos;
            unsigned long v;
            if (!member || !number(&v)) {
                bad();
                return;
            }
            put("&");
            write_class();
            put("::virtual-function-");
            put_n(s + d, pos - d);
        } else {
            unsigned long len;
            if (!member) {
                bad();
                return;
            }
            size_t old = length(&len);
            size_t end = limit;
            put("&");
            write_class();
            put("::");
            // The class was just written from the constant's type, so the identifier leaves out
            // its own class.
            full_identifier(true);
            pos = end;
            limit = old;
        }
    } else if (c == 'L') {
        pos++;
        unsigned long n;
        // The length of the value comes as "_n_", as two digits closed by "_", or as one digit.
        // "L15" therefore has length 1 and value 5; without the closing underscore the second
        // digit belongs to the value.
        if (cur() == '_') {
            pos++;
            if (!number(&n) || !eat("_")) {
                bad();
                return;
            }
        } else if (is_digit(cur()) && is_digit(at(pos + 1)) && at(pos + 2) == '_') {
            n = unsigned(cur() - '0') * 10 + unsigned(at(pos + 1) - '0');
            pos += 3;
        } else if (is_digit(cur())) {
            n = unsigned(cur() - '0');
            pos++;
        } else {
            bad();
            return;
        }
        size_t start = pos;
        // Checks that all n characters lie inside the limit, because the loops below index the
        // text directly.
        for (unsigned long i = 0; i < n; i++)
            if (at(pos + i) == '\0') {
                bad();
                return;
            }
        pos += n;
        size_t tb = type_pos;
        while (qual_text(at(tb))) tb++;
        if (at(tb) == 'b') {
            bool any = false;
            // A bool is true as soon as one character of its value differs from 0.
            for (size_t i = start; i < start + n; i++) any |= s[i] != '0';
            put(any ? "true" : "false");
        } else {
            write_type_paren();
            for (size_t i = start; i < start + n; i++) {
                char ch = s[i];
                // Signs and the decimal point are spelled as letters in the value, so "L2n5" on an
                // int gives "(int)-5".
                char o[2] = {ch == 'd' ? '.' : ch == 'n' ? '-' : ch == 'p' ? '+' : ch, '\0'};
                put(o);
            }
        }
    } else if (c == 'Z') {
        template_param_name(true);
    } else if (c == 'O') {
        operation();
    } else {
        bad();
    }
}

// Reads an expression enclosed in O marks: operator, an optional type, operand count, operands.
// "Opl2CiL11CiL12O" gives "((int)1+(int)2)". The outer parentheses keep the grouping when
// expressions nest.
void LP::operation() {
    Guard g(*this);
    if (!g.ok) return;
    pos++; // O
    const OpCode *op = op_at(pos);
    if (!op) {
        bad();
        return;
    }
    pos += std::strlen(op->code);
    put("(");
    if (type_taking(op)) {
        // A cast shows its type in plain parentheses. The other texts already contain their
        // opening one, and the ")" below closes either kind.
        put(std::strcmp(op->code, "cs") == 0 ? "(" : op->text);
        if (cur() == 'e') {
            pos++;
            put("expr");
        } else {
            both_type();
        }
        put(")");
    }
    char n = cur();
    if (!is_digit(n) || n > '3') {
        bad();
        return;
    }
    pos++;
    // The operator's text was already written together with its type, so it must not appear again
    // before the operand.
    const char *text = type_taking(op) ? "" : op->text;
    bool index = std::strcmp(op->code, "vc") == 0;
    switch (n) {
    case '1':
        put(text);
        constant();
        break;
    case '2':
        constant();
        if (index) {
            put("[");
            constant();
            put("]");
        } else {
            put(text);
            constant();
        }
        break;
    // Three operands are written as a conditional, whatever the operator's table text is.
    case '3':
        constant();
        put("?");
        constant();
        put(":");
        constant();
        break;
    default: break;
    }
    if (!eat("O")) bad();
    put(")");
}

// ---- names ----

void LP::write_last_component(size_t class_pos) {
    size_t save = pos, save_limit = limit;
    a_template_param_block *saved = tpb;
    tpb = nullptr;
    pos = class_pos;
    limit = total;
    // Template arguments of the class are not part of a constructor's name.
    no_args++;
    class_type_name(true);
    no_args--;
    pos = save;
    limit = save_limit;
    tpb = saved;
}

// The name part of an identifier. Returns false when it was not used up and the caller
// does not want the rest.
bool LP::demangle_name(bool stop_on_underscores, size_t class_pos, bool want_rest) {
    Guard g(*this);
    if (!g.ok) return false;
    size_t start = pos;
    bool done = false;
    if (cur() == '_' && at(pos + 1) == '_') {
        if (starts("__ct") || starts("__dt")) {
            bool dtor = at(pos + 2) == 'd';
            pos += 4;
            // Without a class (the plain form) both write nothing, so that the caller
            // falls back to the mangled name rather than showing a bare "~".
            if (class_pos != NPOS) {
                if (dtor) put("~");
                write_last_component(class_pos);
            }
            done = true;
        } else if (starts("__op")) {
            // The target type of a conversion follows directly, so "__opi" gives "operator int".
            pos += 4;
            put("operator ");
            both_type();
            done = true;
        } else if (const OpCode *op = op_at(pos + 2)) {
            size_t after = pos + 2 + std::strlen(op->code);
            // An operator code counts only when the name ends there or "__" follows. Otherwise a
            // name such as "__plus" would be taken for "+".
            if (at(after) == '\0' || (at(after) == '_' && at(after + 1) == '_')) {
                put("operator ");
                put(op->text);
                pos = after;
                done = true;
            }
        }
        // Inside a counted part, a name starting with "__N" is shown as unnamed and the rest of
        // its count is skipped.
        if (!done && limit < total && at(pos + 2) == 'N') {
            put("<unnamed>");
            pos = limit;
            return true;
        }
    }
    if (!done) {
        size_t i = pos;
        for (;;) {
            char c = at(i);
            if (c == '\0') break;
            // Underscores at the start belong to the name, so a separator is looked for only after
            // the first character.
            if (c == '_' && at(i + 1) == '_' && i != start) {
                char n = at(i + 2);
                if (stop_on_underscores) {
                    // In a run of underscores the last two are the separator: "a___Fv" has the
                    // name "a_".
                    if (n != '_') break;
                } else if ((n == 't' && at(i + 3) == 'm') || (n == 'p' && at(i + 3) == 's') ||
                           (n == 'p' && at(i + 3) == 't') || n == 'S') {
                    // A counted name may contain "__" itself, so only the template and
                    // specialization marks end it here.
                    break;
                }
            }
            i++;
        }
        put_n(s + pos, i - pos);
        pos = i;
    }
    // Records in the silent pass alone. Later marks overwrite earlier ones, which leaves the last
    // position.
    auto note_specialization = [&](size_t at_pos) {
        if (tpb && tpb->set_final_specialization) tpb->final_specialization = at_pos;
    };
    bool after_partial = false;
    if (starts("__ps__")) {
        after_partial = true;
        pos += 6;
        template_args(true, false);
        // Taken behind the list, so the partial specialization's own arguments lie before the
        // mark.
        note_specialization(pos);
        if (tpb) tpb->after_partial_specialization = true;
    }
    // An explicit specialization marker, but not the start of a static-member mark.
    auto marker = [&] {
        if (starts("__S") && !starts("__STF__")) {
            pos += 3;
            note_specialization(pos);
        }
    };
    marker();
    if (starts("__pt__") || starts("__tm__")) {
        bool old = starts("__pt__");
        pos += 6;
        // Makes template_args show real arguments for this identifier from here on.
        if (old && tpb) tpb->use_old_form_for_template_output = true;
        // After a partial specialization the arguments belong to the correspondences;
        // without them (no template block) they are not shown.
        bool hide = after_partial && !tpb;
        if (hide) quiet();
        template_args(false, old);
        if (hide) loud();
        marker();
    }
    if (cur() == '\0') return true;
    if (stop_on_underscores && starts("__")) return true;
    // Unread text is an error unless the caller asked to handle the rest itself, or stopped at a
    // "__" that it expects.
    if (!want_rest) bad();
    return false;
}

// Writes a complete entity. The text has the name first, then class or enclosing function, then
// signature; the output wants return type, scope, name, parameters. The silent pass records where
// each part starts, and the later passes jump between those positions. "get__3FooCFv" becomes
// "Foo::get() const".
void LP::full_identifier(bool suppress_class_local) {
    Guard g(*this);
    if (!g.ok) return;
    bool stf = eat("__STF__");
    size_t name_pos = pos;
    a_template_param_block block{};
    a_template_param_block *saved = tpb;
    // A block of its own per call, so an enclosing function or an address argument cannot disturb
    // the numbering of the outer identifier.
    tpb = &block;
    enum { PLAIN, LOCAL, MEMBER_DATA, FUNC } kind = PLAIN;
    size_t class_pos = NPOS, func_pos = NPOS, over_pos = NPOS, local_pos = NPOS, end = NPOS;
    unsigned long block_no = 0;

    // First pass, silent: the end of the name part and the specialization markers.
    quiet();
    block.set_final_specialization = true;
    demangle_name(true, NPOS, false);
    if (starts("__")) {
        char c = at(pos + 2);
        // After the separator, L starts the enclosing function of a local entity, F a plain
        // function's signature, and anything else is read as a class.
        if (c == 'L') {
            pos += 3;
            if (!number(&block_no) || !eat("__")) bad();
            local_pos = pos;
            full_identifier(false);
            kind = LOCAL;
        } else if (c == 'F') {
            pos += 2;
            func_pos = pos;
            kind = FUNC;
        } else {
            pos += 2;
            class_pos = pos;
            class_type_name(false);
            // Nothing behind the class, or another "__", means a data member: "x__3Foo" gives
            // "Foo::x".
            if (cur() == '\0' || starts("__")) {
                kind = MEMBER_DATA;
            } else {
                kind = FUNC;
                if (cur() == 'S') pos++;
                if (cur() == 'O') {
                    pos++;
                    over_pos = pos;
                    class_type_name(false);
                }
                // Qualifiers in front of F are left unread here, so that type() can place them
                // after the parameters.
                func_pos = pos;
            }
        }
    }
    // For a function the end is known only after its type has been read, so it is set further
    // down.
    if (kind != FUNC) end = pos;
    // Clears what the silent pass left behind. The flags describe the lists as they are met, and
    // the writing pass has to meet them afresh.
    block.set_final_specialization = false;
    block.after_partial_specialization = false;
    block.use_old_form_for_template_output = false;
    loud();

    // Used by both writing passes, so that they meet the template lists in the same order and
    // number them alike.
    auto write_name_and_class = [&] {
        if (class_pos != NPOS && !suppress_class_local) {
            pos = class_pos;
            class_type_name(false);
            put("::");
        }
        pos = name_pos;
        block.after_partial_specialization = false;
        demangle_name(true, class_pos, true);
    };

    // Main pass.
    block.actual_template_args_until_final_specialization = true;
    block.nesting_level = 0;
    // Parameter and return types show their own template arguments.
    if (func_pos != NPOS) {
        // Writes the front half of the return type ahead of the name. type(2) below reads the same
        // text again for the parameters and any closing half.
        pos = func_pos;
        tpb = nullptr;
        type(1);
        tpb = &block;
    }
    if (kind == LOCAL && !suppress_class_local) {
        pos = local_pos;
        full_identifier(false);
        if (block_no) {
            put("[block ");
            put_num(block_no);
            put("]");
        }
        put("::");
    }
    write_name_and_class();
    if (over_pos != NPOS) {
        put(" [overriding function in ");
        pos = over_pos;
        tpb = nullptr;
        class_type_name(false);
        tpb = &block;
        put("] ");
    }
    if (func_pos != NPOS) {
        pos = func_pos;
        tpb = nullptr;
        type(2);
        tpb = &block;
        end = pos;
    }

    // Correspondence pass for the lists shown as placeholders.
    if (block.nesting_level > 0) {
        block.correspondence_suppression = cb->suppress_id_output;
        quiet();
        block.output_only_correspondences = true;
        block.first_correspondence = true;
        block.nesting_level = 0;
        write_name_and_class();
        loud();
        // The flag is cleared by the first entry, so the bracket is closed only if one was opened.
        if (!block.first_correspondence) put("]");
    }
    tpb = saved;
    // The passes above jumped around the text; the caller needs the position behind the
    // identifier.
    pos = end == NPOS ? pos : end;
    if (stf) pos = limit;
}

// Reads one class of a virtual table name, qualified or counted. The counted text may be a single
// name or several classes joined by "__", which are written with " in " between them. It must be
// used up exactly.
void LP::vtable_class_name() {
    Guard g(*this);
    if (!g.ok) return;
    if (cur() == 'Q') {
        qualified_name(false);
        return;
    }
    unsigned long len;
    size_t old = length(&len);
    size_t end = limit;
    if (is_digit(cur()) || cur() == 'Q') {
        bool first = true;
        while (!cb->err_in_id && cur() != '\0') {
            if (!first) {
                if (!eat("__")) {
                    bad();
                    break;
                }
                put(" in ");
            }
            first = false;
            class_type_name(false);
        }
    } else {
        demangle_name(false, NPOS, false);
    }
    if (pos != end) bad();
    pos = end;
    limit = old;
}

} // namespace

void decode_identifier(const char *id, char *output_buffer, size_t output_buffer_size, int *err,
                       int *buffer_overflow_err, size_t *required_buffer_size, int decorate) {
    a_decode_control_block cb;
    dec_clear_control_block(&cb, output_buffer, output_buffer_size);
    size_t total = std::strlen(id);
    cb.end_of_name = id + total;

    // Names that are not mangled come back as they are.
    const char *rest = id;
    // For "__Q" the leading underscores do not count as a mangling mark; a further "__" has to
    // follow.
    if (std::strncmp(id, "__Q", 3) == 0)
        while (*rest == '_') rest++;
    if (!std::strstr(rest, "__")) {
        dec_write(&cb, id);
        dec_finish(&cb, err, buffer_overflow_err, required_buffer_size, 0);
        return;
    }

    const char *text = id;
    size_t extra = 0;
    if (std::strncmp(id, "__CPR", 5) == 0) {
        // Expanded at the end of the caller's buffer, which shrinks by its size.
        size_t i = 5;
        size_t n = 0;
        bool ok = is_digit(id[i]);
        while (is_digit(id[i])) {
            // The value stops growing once it is beyond the output cap, so many digits cannot
            // overflow it; the check below then rejects it.
            if (n <= DECODE_MAX_OUTPUT) n = n * 10 + size_t(id[i] - '0');
            i++;
        }
        if (!ok || std::strncmp(id + i, "__", 2) != 0 || n > DECODE_MAX_OUTPUT) {
            dec_bad(&cb);
            dec_finish(&cb, err, buffer_overflow_err, required_buffer_size, 0);
            return;
        }
        i += 2;
        cb.uncompressed_length = n;
        // Added to the required size, so that a retry has room for both the expanded name and the
        // output.
        extra = n + 1;
        // At least one byte must remain for the output after the expansion and its terminator are
        // set aside. This also catches a missing buffer, whose size is zero.
        if (n + 1 >= cb.output_id_size) {
            cb.output_overflow_err = true;
            if (cb.output_id_size) output_buffer[cb.output_id_size - 1] = '\0';
            dec_finish(&cb, err, buffer_overflow_err, required_buffer_size, extra);
            return;
        }
        char *x = output_buffer + cb.output_id_size - (n + 1);
        // Writes now stop short of the tail, so the output cannot run into the text being decoded.
        cb.output_id_size -= n + 1;
        size_t len = 0;
        bool bad = false;
        const char *c = id + i;
        while (*c && !bad) {
            if (*c != 'J') {
                if (len >= n) {
                    bad = true;
                    break;
                }
                x[len++] = *c++;
                continue;
            }
            // "JJ" stands for one literal J. "J", an index and "J" repeat the counted name that
            // starts at that index of the expanded text.
            if (c[1] == 'J') {
                if (len >= n) {
                    bad = true;
                    break;
                }
                x[len++] = 'J';
                c += 2;
                continue;
            }
            c++;
            size_t k = 0;
            if (!is_digit(*c)) {
                bad = true;
                break;
            }
            while (is_digit(*c)) {
                if (k <= n) k = k * 10 + size_t(*c - '0');
                c++;
            }
            // The index must point at a digit that is already expanded, as a counted name begins
            // with its length.
            if (*c != 'J' || k > n || k >= len || !is_digit(x[k])) {
                bad = true;
                break;
            }
            c++;
            // The identifier found there, bounded by what is expanded so far.
            size_t j = k, l = 0;
            while (j < len && is_digit(x[j])) {
                if (l <= n) l = l * 10 + size_t(x[j] - '0');
                j++;
            }
            size_t copy_end = j + l;
            if (l > n || copy_end > len || len + (copy_end - k) > n) {
                bad = true;
                break;
            }
            // Copies the length digits along with the name. After "f__3FooF", "J3J" appends
            // "3Foo", which makes "f__3FooF3Foo". The source ends before the place written to, so
            // the two do not overlap.
            for (size_t m = k; m < copy_end; m++) x[len++] = x[m];
        }
        x[len] = '\0';
        // The expansion must match the announced length exactly; a shorter result is as malformed
        // as a longer one.
        if (bad || len != n) {
            dec_bad(&cb);
            dec_finish(&cb, err, buffer_overflow_err, required_buffer_size, extra);
            return;
        }
        text = x;
        total = len;
    }

    LP lp{&cb, text, total, 0, total, decorate != 0};
    lp.limit = total;
    lp.decorate = decorate != 0;
    struct Prefix {
        const char *p;
        const char *out;
        int what; // 0 vtable, 1 identifier, 2 type, 3 surrogate
    };
    static const Prefix prefixes[] = {
        {"__vtbl__", "virtual function table for ", 0},
        {"__CBI__", "can-be-instantiated flag for ", 1},
        {"__DNI__", "do-not-instantiate flag for ", 1},
        {"__TIR__", "template-instantiation-request flag for ", 1},
        {"__LSG__", "initialization guard variable for ", 1},
        {"__TID_", "type identifier for ", 2},
        {"__T_", "typeinfo for ", 2},
        {"__VFE__", "surrogate in class ", 3},
    };
    bool handled = false;
    // These prefixes are described only in the decorated form. The plain form goes on to the name
    // rules below.
    if (decorate) {
        for (const auto &pf : prefixes) {
            if (!lp.starts(pf.p)) continue;
            handled = true;
            lp.pos += std::strlen(pf.p);
            lp.put(pf.out);
            switch (pf.what) {
            case 0:
                lp.vtable_class_name();
                // Further parts name enclosing classes: "__vtbl__3Foo__3Bar" gives "virtual
                // function table for Foo in Bar". "__A" with a number adds the ambiguity note, and
                // the number itself is not shown.
                while (!cb.err_in_id && lp.starts("__")) {
                    if (lp.at(lp.pos + 2) == 'A' && is_digit(lp.at(lp.pos + 3))) {
                        lp.pos += 3;
                        unsigned long v;
                        lp.number(&v);
                        lp.put(" (ambiguous)");
                        continue;
                    }
                    lp.pos += 2;
                    lp.put(" in ");
                    lp.vtable_class_name();
                }
                break;
            case 1: lp.full_identifier(false); break;
            case 2: lp.both_type(); break;
            default:
                lp.both_type();
                // A surrogate has a type and then an identifier, and the separator between them is
                // required.
                if (!lp.eat("__")) {
                    lp.bad();
                    break;
                }
                lp.put(" for ");
                lp.full_identifier(false);
                break;
            }
            break;
        }
    }
    if (!handled) {
        bool type_name = false;
        if (lp.starts("__Q")) {
            type_name = true;
        } else if (lp.starts("__") && is_digit(lp.at(2))) {
            size_t i = 2;
            while (is_digit(lp.at(i))) i++;
            char c = lp.at(i);
            // Digits and a letter mean a class name only if another "__" follows. Without it the
            // digits are a prefix that is dropped further down.
            if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && std::strstr(text + i, "__"))
                type_name = true;
        }
        if (type_name) {
            lp.pos = 2;
            lp.class_type_name(false);
        } else if (lp.starts("__STV__")) {
            // Only the part up to the next "__" is written. That part must not be empty and the
            // separator must exist; what follows it is ignored.
            lp.pos = 7;
            size_t start = lp.pos;
            while (lp.cur() != '\0' && !lp.starts("__")) lp.pos++;
            if (lp.pos == start || lp.cur() == '\0')
                lp.bad();
            else
                lp.put_n(text + start, lp.pos - start);
            lp.pos = total;
        } else if (lp.starts("__") && is_digit(lp.at(2))) {
            // Drops a numeric prefix and writes the rest unchanged: both "__12foo" and
            // "__12_34_foo" give "foo".
            lp.pos = 2;
            while (is_digit(lp.cur())) lp.pos++;
            char c = lp.cur();
            if (c == '_') {
                lp.pos++;
                if (!is_digit(lp.cur())) lp.bad();
                while (is_digit(lp.cur())) lp.pos++;
                if (!lp.eat("_")) lp.bad();
            } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
                lp.bad();
            }
            if (!cb.err_in_id) lp.put_n(text + lp.pos, total - lp.pos);
            lp.pos = total;
        } else if (decorate) {
            lp.full_identifier(false);
        } else {
            lp.demangle_name(true, NPOS, false);
        }
    }
    if (!cb.err_in_id && lp.pos < total) {
        // Unread text is an error, except that the plain form may stop at "__": "f__3FooFv" gives
        // just "f" there. Reading one past the position is within bounds, since the text ends in a
        // terminator.
        if (decorate || !(text[lp.pos] == '_' && text[lp.pos + 1] == '_')) dec_bad(&cb);
    }
    dec_finish(&cb, err, buffer_overflow_err, required_buffer_size, extra);
}
