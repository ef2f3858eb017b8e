// IA-64 C++ ABI demangling (scheme 1).
//
// The name is parsed into a small graph of nodes (substitutions are links to earlier nodes,
// so re-use costs nothing at parse time) and then written in the requested form. Types are
// written in two parts around the declarator, as in C.
#include "decode_impl.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

enum a_substitution_kind {
    subk_unscoped_template_name = 0,
    subk_prefix = 1,
    subk_template_prefix = 2,
    subk_type = 3,
    subk_template_template_param = 4,
};

// One entry of the table that S_ and S<seq-id>_ index. Entries are added in the order in which
// components are completed, and that order is the numbering, so adding or dropping one record()
// call shifts the meaning of every later reference in the name.
struct a_substitution {
    size_t start; // position in the mangled text
    a_substitution_kind kind;
    int num_levels;
    int node;
};

// Process-wide, reused by later names.
a_substitution *substitutions;
// Set to zero at the start of each decoding, while the array and its allocated size are kept. An
// index is valid only below this count, because older entries may still lie above it.
size_t num_substitutions;
size_t allocated_substitutions;

// Each kind must have its own case in write_first or in write_name. The default branches of these
// two call each other, so a kind handled by neither would recurse without end.
enum Kind : uint8_t {
    N_NAME,     // text
    N_NESTED,   // a :: b
    N_TEMPLATE, // a < list >
    N_CTOR,     // text (class name), ch = digit
    N_DTOR,
    N_OPERATOR, // text
    N_CONV,     // a = type
    N_LOCAL,    // a = encoding, b = entity, num = discriminator + 1 (0 none)
    N_STATIC,   // [static from text] a
    N_BUILTIN,  // text
    N_QUAL,     // quals, a
    N_POINTER,
    N_REF,
    N_PTRMEM,   // a = class, b = member
    N_FUNC,     // a = return, list = params, quals
    N_ARRAY,    // text/len = digits, or b = expression bound; a = element
    N_TPARAM,   // num = index as written (1-based)
    N_LITERAL,  // a = type, text = digits, flag negative
    N_LITFLOAT, // a = type, text = formatted value
    N_LITENC,   // a = encoding
    N_EXPR,     // text = operator, num = arity, list = operands; ch: 'c' cast, 's' sizeof-like
    N_SCOPE,    // a :: b for "sr" expressions
    N_ENCODING, // a = name, b = override name or -1, c = function type or -1, ch = ctor digit
    N_SPECIAL,  // text, a = type/name/encoding, b/c = call offsets
    N_OFFSET,   // text = formatted call offset
};

// Bits, so that a run of qualifiers such as VK collapses into one value. The order in which they
// were read is lost, and write_quals uses its own fixed order.
enum Qual : uint8_t { Q_CONST = 1, Q_VOLATILE = 2, Q_RESTRICT = 4 };

// One entry of the parse graph, linked by index rather than by pointer because the vector moves as
// it grows. Links go only to nodes made earlier, so the graph has no cycles, but one node may have
// several parents through substitutions. For this reason a finished node is wrapped in a new one
// instead of being changed.
struct Node {
    Kind kind;
    uint8_t quals;
    char ch;
    bool flag;
    // Points into the mangled name or at static text and is not copied, so the name must stay in
    // place until writing is done. It is bounded by `len`, since a piece of the mangled name has
    // no terminator of its own. Formatted texts leave it null and use an offset in `num` instead.
    const char *text;
    size_t len;
    const char *lname; // last named component (for constructors and destructors)
    size_t llen;
    int a, b, c;
    int list; // first cell
    // The meaning depends on the kind: a parameter index, a discriminator, the arity of an
    // expression, or an offset into `texts`.
    unsigned long num;
    // Longest path below this node, counting itself; a leaf has 1. It is worked out once in make()
    // from the children.
    int depth;
};

// Element of a singly linked list; `next` is -1 at the end, and a list index of -1 is the empty
// list.
struct Cell {
    int node;
    int next;
};

std::vector<Node> nodes;
std::vector<Cell> cells;
std::vector<char> texts; // formatted texts (float literals, offsets); indexes in Node::len

constexpr size_t MAX_NODES = 1u << 18;
// The writing functions recurse along the graph, and this limit bounds that recursion. The parse
// depth does not do so: a long nested name adds a level for each turn of one loop, and a
// substitution can wrap an already deep node while the parser itself stays shallow.
constexpr int MAX_NODE_DEPTH = 400;

// What the caller of a name needs to know about it.
struct NameInfo {
    bool is_template = false; // ends with template arguments
    char ctor = ' ';          // ctor/dtor digit, or blank
    bool conv = false;
    uint8_t cv = 0;
};

struct Parser {
    a_decode_control_block *cb;
    const char *begin;
    const char *p;

    // Looks at each character on the way, so a look-ahead beyond the end of the text gives '\0'
    // and does not read past the terminator.
    char peek(size_t k = 0) const {
        for (size_t i = 0; i < k; i++)
            if (p[i] == '\0') return '\0';
        return p[k];
    }
    // '\0' is refused even when it matches, so eat() cannot move the position past the end of the
    // text.
    bool eat(char c) {
        if (*p != c || c == '\0') return false;
        p++;
        return true;
    }
    // Marks the control block as bad and gives -1, the value that parse functions returning a node
    // use for failure, so that `return ps.fail();` does both at once.
    int fail() {
        dec_bad(cb);
        return -1;
    }
};

struct DepthGuard {
    a_decode_control_block *cb;
    bool ok;
    // The count goes up even when the limit is exceeded, and the destructor lowers it in both
    // cases, so the early return after a failed check leaves it balanced.
    explicit DepthGuard(a_decode_control_block *c) : cb(c), ok(++c->depth <= DECODE_MAX_DEPTH) {}
    ~DepthGuard() { cb->depth--; }
};

int node_depth(int i) { return i < 0 ? 0 : nodes[size_t(i)].depth; }

// Sole place where nodes are added. It may move the vector, so a Node reference obtained before
// the call must not be used after it; callers keep the index and go through N() again. On either
// limit it returns -1, and callers test the result before filling in more fields.
int make(Parser &ps, Kind k, int a = -1, int b = -1, int c = -1, int list = -1) {
    if (nodes.size() >= MAX_NODES) return ps.fail();
    Node n{};
    n.kind = k;
    n.a = a;
    n.b = b;
    n.c = c;
    n.list = list;
    n.ch = ' ';
    int d = node_depth(a);
    if (node_depth(b) > d) d = node_depth(b);
    if (node_depth(c) > d) d = node_depth(c);
    // List elements count towards the depth as well, since write_list descends into them just as
    // the writer descends into a, b and c.
    for (int l = list; l >= 0; l = cells[size_t(l)].next)
        if (node_depth(cells[size_t(l)].node) > d) d = node_depth(cells[size_t(l)].node);
    n.depth = d + 1;
    if (n.depth > MAX_NODE_DEPTH) return ps.fail();
    nodes.push_back(n);
    return int(nodes.size() - 1);
}

// Valid only for a non-negative index, and the reference only until the next make(). The writer
// can hold references throughout because it adds no nodes.
Node &N(int i) { return nodes[size_t(i)]; }

int make_text(Parser &ps, Kind k, const char *t, size_t len) {
    int n = make(ps, k);
    if (n >= 0) {
        N(n).text = t;
        N(n).len = len;
        // By default the text is also the last named component. Callers for which that is wrong,
        // such as those for operators and std, clear or replace it afterwards.
        N(n).lname = t;
        N(n).llen = len;
    }
    return n;
}

// Appends `node` to the list whose last cell is *tail.
void append(int &head, int &tail, int node) {
    // Lists under construction interleave in this one vector: while an outer argument list is
    // open, parsing an inner one adds its own cells. That is why cells are chained by index and
    // not taken as a contiguous range.
    cells.push_back({node, -1});
    int c = int(cells.size() - 1);
    if (tail < 0)
        head = c;
    else
        cells[size_t(tail)].next = c;
    tail = c;
}

void record(Parser &ps, int node, a_substitution_kind kind, const char *start, int levels = 0) {
    // A failed node is passed over here, so no bad index can enter the table.
    if (node < 0 || ps.cb->suppress_substitution_recording > 0) return;
    if (num_substitutions == allocated_substitutions) {
        // The result goes to a separate variable first, because a failed realloc leaves the old
        // block allocated and `substitutions` must go on pointing at it. Since record() returns
        // nothing, such a failure is reported only through the control block and the caller's
        // parse carries on.
        auto *grown = static_cast<a_substitution *>(
            std::realloc(substitutions, (allocated_substitutions + 500) * sizeof *substitutions));
        if (!grown) {
            ps.fail();
            return;
        }
        substitutions = grown;
        allocated_substitutions += 500;
    }
    substitutions[num_substitutions++] = {size_t(start - ps.begin), kind, levels, node};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number, optionally negative with prefix n. Bounded so that it cannot overflow.
bool number(Parser &ps, long *out, bool allow_negative) {
    bool neg = allow_negative && ps.eat('n');
    if (!is_digit(ps.peek())) return false;
    long v = 0;
    while (is_digit(ps.peek())) {
        // Tested before the next digit is taken in, so once the value is above 100000000000000 a
        // further digit makes the whole number fail. `*out` is left unset on failure.
        if (v > 100000000000000L) return false;
        v = v * 10 + (*ps.p++ - '0');
    }
    *out = neg ? -v : v;
    return true;
}

int parse_type(Parser &ps);
int parse_name(Parser &ps, NameInfo *info);
int parse_encoding(Parser &ps);
int parse_expr(Parser &ps);
int parse_template_args(Parser &ps, int templ);

// Reads a length and then that many characters, so 3foo gives foo. A zero length is refused. The
// check stops at the terminator, so a length larger than the remaining text fails before anything
// beyond it is read, and only letters, digits and underscores are accepted.
int parse_source_name(Parser &ps) {
    long len;
    if (!number(ps, &len, false) || len <= 0) return ps.fail();
    for (long i = 0; i < len; i++) {
        char c = ps.p[i];
        if (c == '\0') return ps.fail();
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_')) return ps.fail();
    }
    int n = make_text(ps, N_NAME, ps.p, size_t(len));
    ps.p += len;
    return n;
}

// Used both for operator names, where `text` follows the word operator, and for expressions, where
// `arity` tells how many operands to read.
struct OpCode {
    const char *code;
    const char *text;
    int arity; // in expressions; 0: not allowed there
};

// clang-format off
const OpCode operators[] = {
    {"nw", "new ", 0}, {"na", "new[] ", 0}, {"dl", "delete ", 0}, {"da", "delete[] ", 0},
    {"ps", "+", 1},    {"ng", "-", 1},      {"ad", "&", 1},       {"de", "*", 1},
    {"co", "~", 1},    {"pl", "+", 2},      {"mi", "-", 2},       {"ml", "*", 2},
    {"dv", "/", 2},    {"rm", "%", 2},      {"an", "&", 2},       {"or", "|", 2},
    {"eo", "^", 2},    {"aS", "=", 2},      {"pL", "+=", 2},      {"mI", "-=", 2},
    {"mL", "*=", 2},   {"dV", "/=", 2},     {"rM", "%=", 2},      {"aN", "&=", 2},
    {"oR", "|=", 2},   {"eO", "^=", 2},     {"ls", "<<", 2},      {"rs", ">>", 2},
    {"lS", "<<=", 2},  {"rS", ">>=", 2},    {"eq", "==", 2},      {"ne", "!=", 2},
    {"lt", "<", 2},    {"gt", ">", 2},      {"le", "<=", 2},      {"ge", ">=", 2},
    {"nt", "!", 1},    {"aa", "&&", 2},     {"oo", "||", 2},      {"pp", "++", 1},
    {"mm", "--", 1},   {"cm", ",", 2},      {"pm", "->*", 2},     {"pt", "->", 2},
    {"cl", "()", 0},   {"ix", "[]", 2},     {"qu", "?", 3},       {"st", "sizeof", 0},
    {"sz", "sizeof", 0},
};
// clang-format on

const OpCode *find_operator(const Parser &ps) {
    char a = ps.peek(), b = ps.peek(1);
    for (const auto &op : operators)
        if (op.code[0] == a && op.code[1] == b) return &op;
    return nullptr;
}

// Unqualified name: source name, operator, constructor or destructor, or a module-local
// name (B prefix). `lname` is the last named component before it, for constructors.
int parse_unqualified(Parser &ps, NameInfo *info, const char *lname, size_t llen) {
    DepthGuard g(ps.cb);
    if (!g.ok) return ps.fail();
    char c = ps.peek();
    if (is_digit(c)) return parse_source_name(ps);
    if ((c == 'C' || c == 'D') && is_digit(ps.peek(1))) {
        char d = ps.peek(1);
        bool ok = c == 'C' ? (d == '1' || d == '2' || d == '3' || d == '9')
                           : (d == '0' || d == '1' || d == '2' || d == '9');
        // A constructor or destructor has no name of its own in the mangled text, so without a
        // class name before it there is nothing to write and the input is refused.
        if (!ok || !lname) return ps.fail();
        ps.p += 2;
        int n = make_text(ps, c == 'C' ? N_CTOR : N_DTOR, lname, llen);
        if (n >= 0) N(n).ch = d;
        info->ctor = d;
        return n;
    }
    if (c == 'B') {
        ps.p++;
        long len, count;
        // The first number is the length of the module text and the second is how much of it to
        // show. B3_2_abc therefore skips three characters and is written as [static from ab],
        // followed by the inner name.
        if (!number(ps, &len, false) || !ps.eat('_') || !number(ps, &count, false) || !ps.eat('_') ||
            count > len || len <= 0)
            return ps.fail();
        for (long i = 0; i < len; i++)
            if (ps.p[i] == '\0') return ps.fail();
        const char *module = ps.p;
        ps.p += len;
        int inner = parse_unqualified(ps, info, lname, llen);
        if (inner < 0) return -1;
        int n = make(ps, N_STATIC, inner);
        if (n >= 0) {
            N(n).text = module;
            N(n).len = size_t(count);
            // The inner component's name is passed up, so that a constructor that follows takes
            // the class name and not the module text.
            N(n).lname = N(inner).lname;
            N(n).llen = N(inner).llen;
        }
        return n;
    }
    // Must come before the general lower-case branch: cv is not in the operator table, because it
    // is followed by a type, and would fail there.
    if (c == 'c' && ps.peek(1) == 'v') {
        ps.p += 2;
        int t = parse_type(ps);
        if (t < 0) return -1;
        info->conv = true;
        return make(ps, N_CONV, t);
    }
    if (c == 'v' && is_digit(ps.peek(1))) {
        // Skips the v and the digit after it; a length-prefixed name follows. v13foo reads the
        // source name 3foo and is written as operator foo.
        ps.p += 2;
        int n = parse_source_name(ps);
        if (n < 0) return -1;
        N(n).kind = N_OPERATOR;
        N(n).lname = nullptr;
        return n;
    }
    if (c >= 'a' && c <= 'z') {
        const OpCode *op = find_operator(ps);
        if (!op) return ps.fail();
        ps.p += 2;
        int n = make_text(ps, N_OPERATOR, op->text, std::strlen(op->text));
        if (n >= 0) N(n).lname = nullptr;
        return n;
    }
    return ps.fail();
}

// S_, S<seq-id>_ and the standard abbreviations.
int parse_substitution(Parser &ps) {
    const char *start = ps.p;
    if (!ps.eat('S')) return ps.fail();
    char c = ps.peek();
    struct Abbrev {
        char c;
        const char *text;
        const char *cls;
    };
    // clang-format off
    static const Abbrev abbrevs[] = {
        {'t', "std", nullptr},
        {'a', "std::allocator", "allocator"},
        {'b', "std::basic_string", "basic_string"},
        {'s', "std::basic_string<char, std::char_traits<char>, std::allocator<char>>",
         "basic_string"},
        {'i', "std::basic_istream<char, std::char_traits<char>>", "basic_istream"},
        {'o', "std::basic_ostream<char, std::char_traits<char>>", "basic_ostream"},
        {'d', "std::basic_iostream<char, std::char_traits<char>>", "basic_iostream"},
    };
    // clang-format on
    if (c >= 'a' && c <= 'z') {
        ps.p++;
        for (const auto &ab : abbrevs)
            if (ab.c == c) {
                int n = make_text(ps, N_NAME, ab.text, std::strlen(ab.text));
                if (n >= 0) {
                    // The last component is given separately so that a constructor after Ss is
                    // called basic_string, without the namespace and the arguments. For std it is
                    // null, since a constructor cannot follow it.
                    N(n).lname = ab.cls;
                    N(n).llen = ab.cls ? std::strlen(ab.cls) : 0;
                }
                return n;
            }
        // Unknown lower-case abbreviation: writes nothing.
        int n = make_text(ps, N_NAME, start, 0);
        if (n >= 0) N(n).lname = nullptr;
        return n;
    }
    size_t index = 0;
    if (!ps.eat('_')) {
        size_t v = 0;
        for (;;) {
            char d = ps.peek();
            // Base 36 with digits first and then capital letters. S_ is entry 0 and a written
            // number is one higher: S0_ is entry 1, SA_ entry 11, and S10_ has v = 36 and so is
            // entry 37.
            if (is_digit(d))
                v = v * 36 + size_t(d - '0');
            else if (d >= 'A' && d <= 'Z')
                v = v * 36 + size_t(d - 'A' + 10);
            else
                break;
            ps.p++;
            // Checked after each digit, so v stays small enough for the next multiplication by 36
            // however long the digit string is.
            if (v > MAX_NODES) return ps.fail();
        }
        if (!ps.eat('_')) return ps.fail();
        index = v + 1;
    }
    // Only entries already recorded can be named. A component therefore cannot refer to itself,
    // which keeps the graph free of cycles.
    if (index >= num_substitutions) return ps.fail();
    return substitutions[index].node;
}

int parse_template_param(Parser &ps) {
    if (!ps.eat('T')) return ps.fail();
    // T_ is the first parameter and gives 1, T0_ the second and gives 2; hence the addition of 2
    // to a written number.
    unsigned long index = 1;
    if (!ps.eat('_')) {
        long v;
        if (!number(ps, &v, false) || !ps.eat('_')) return ps.fail();
        index = (unsigned long)v + 2;
    }
    int n = make(ps, N_TPARAM);
    if (n >= 0) {
        N(n).num = index;
        N(n).lname = nullptr;
    }
    return n;
}

// Appends template arguments to `templ`: I args E.
int parse_template_args(Parser &ps, int templ) {
    DepthGuard g(ps.cb);
    if (!g.ok || !ps.eat('I')) return ps.fail();
    int head = -1, tail = -1;
    while (!ps.eat('E')) {
        int arg;
        char c = ps.peek();
        if (c == '\0') return ps.fail();
        // A literal carries its own L and E, which parse_expr consumes. An X argument wraps an
        // expression, so its closing E is taken here; otherwise it would be mistaken for the end
        // of the whole list.
        if (c == 'L') {
            arg = parse_expr(ps);
        } else if (c == 'X') {
            ps.p++;
            arg = parse_expr(ps);
            if (arg >= 0 && !ps.eat('E')) return ps.fail();
        } else {
            arg = parse_type(ps);
        }
        if (arg < 0) return -1;
        append(head, tail, arg);
    }
    if (head < 0) return ps.fail();
    // Makes a new node around `templ` instead of adding the list to it, because the template may
    // also be reached through the substitution table and used there with other arguments.
    int n = make(ps, N_TEMPLATE, templ, -1, -1, head);
    if (n >= 0) {
        // Carrying the name over lets a constructor after A<int> still be called A.
        N(n).lname = N(templ).lname;
        N(n).llen = N(templ).llen;
    }
    return n;
}

// Builds the name from left to right, with `prefix` as everything read so far. Each plain
// component adds a nested node on top, and template arguments wrap the whole prefix. The loop ends
// at E, which is consumed.
int parse_nested(Parser &ps, NameInfo *info) {
    const char *start = ps.p;
    if (!ps.eat('N')) return ps.fail();
    for (;;) {
        // These qualifiers belong to the member function and not to the name. They go into `info`,
        // and parse_encoding puts them on the function node so that they are written after the
        // parameters.
        char c = ps.peek();
        if (c == 'r')
            info->cv |= Q_RESTRICT;
        else if (c == 'V')
            info->cv |= Q_VOLATILE;
        else if (c == 'K')
            info->cv |= Q_CONST;
        else
            break;
        ps.p++;
    }
    int prefix = -1;
    int levels = 0;
    const char *lname = nullptr;
    size_t llen = 0;
    for (;;) {
        char c = ps.peek();
        if (c == 'E') {
            ps.p++;
            break;
        }
        bool is_sub = false;
        int comp;
        bool templ = false;
        // Template arguments belong to the component before them: a constructor,
        // destructor or conversion operator stays one, and so has no return type.
        if (c != 'I') {
            info->ctor = ' ';
            info->conv = false;
        }
        if (c == 'S') {
            comp = parse_substitution(ps);
            is_sub = true;
        } else if (c == 'T') {
            comp = parse_template_param(ps);
        } else if (c == 'I') {
            if (prefix < 0) return ps.fail();
            comp = parse_template_args(ps, prefix);
            templ = true;
        } else if (c == '\0') {
            return ps.fail();
        } else {
            comp = parse_unqualified(ps, info, lname, llen);
        }
        if (comp < 0) return -1;
        // Overwritten for each component, so in the end it tells whether the last one had template
        // arguments: true for Foo::bar<int>, false for Foo<int>::bar.
        info->is_template = templ;
        if (templ) {
            prefix = comp;
        } else {
            // Keeps the class name ready for a following C or D. A component without a name, such
            // as an operator or a template parameter, clears it, so a constructor directly after
            // it is refused.
            if (N(comp).lname) {
                lname = N(comp).lname;
                llen = N(comp).llen;
            } else if (N(comp).kind != N_CTOR && N(comp).kind != N_DTOR) {
                lname = nullptr;
            }
            if (prefix < 0) {
                prefix = comp;
            } else {
                int n = make(ps, N_NESTED, prefix, comp);
                if (n < 0) return -1;
                N(n).lname = N(comp).lname;
                N(n).llen = N(comp).llen;
                prefix = n;
            }
            levels++;
        }
        // A substitution is already in the table and is not entered twice. The complete name, with
        // E next, is left out as well: if it is a type, parse_type records it, and if it names a
        // function it is no candidate.
        if (!is_sub && ps.peek() != 'E')
            record(ps, prefix, ps.peek() == 'I' ? subk_template_prefix : subk_prefix, start, levels);
    }
    if (prefix < 0) return ps.fail();
    return prefix;
}

// Z, the enclosing encoding, E and then the entity inside it; an s in place of the entity stands
// for a string literal. `info` receives the details of the entity, not of the enclosing function,
// since any parameters that follow are the entity's.
int parse_local(Parser &ps, NameInfo *info) {
    if (!ps.eat('Z')) return ps.fail();
    int enc = parse_encoding(ps);
    if (enc < 0) return -1;
    if (!ps.eat('E')) return ps.fail();
    int entity;
    if (ps.peek() == 's') {
        ps.p++;
        static const char str[] = "string";
        entity = make_text(ps, N_NAME, str, 6);
    } else {
        entity = parse_name(ps, info);
    }
    if (entity < 0) return -1;
    int n = make(ps, N_LOCAL, enc, entity);
    if (n < 0) return -1;
    N(n).lname = N(entity).lname;
    N(n).llen = N(entity).llen;
    // The discriminator is stored one higher so that 0 can mean none. _0 gives num = 1, which the
    // writer shows as instance 2; an entity without a discriminator is written without a number.
    if (ps.peek() == '_' && is_digit(ps.peek(1))) {
        ps.p++;
        long d;
        if (!number(ps, &d, false)) return ps.fail();
        N(n).num = (unsigned long)d + 1;
    }
    return n;
}

int parse_name(Parser &ps, NameInfo *info) {
    DepthGuard g(ps.cb);
    if (!g.ok) return ps.fail();
    const char *start = ps.p;
    char c = ps.peek();
    if (c == 'N') return parse_nested(ps, info);
    if (c == 'Z') return parse_local(ps, info);
    int n;
    // St is only a prefix here and must be joined to the name after it, so it is handled before
    // the general substitution. The joined name counts as one component, and std by itself is not
    // recorded.
    if (c == 'S' && ps.peek(1) == 't') {
        ps.p += 2;
        static const char std_text[] = "std";
        int s = make_text(ps, N_NAME, std_text, 3);
        int u = s < 0 ? -1 : parse_unqualified(ps, info, nullptr, 0);
        if (u < 0) return -1;
        n = make(ps, N_NESTED, s, u);
        if (n < 0) return -1;
        N(n).lname = N(u).lname;
        N(n).llen = N(u).llen;
    } else if (c == 'S') {
        n = parse_substitution(ps);
        if (n < 0) return -1;
        // A complete name that is only a substitution makes sense here just as a template about to
        // receive arguments; anything else is refused. The template is already in the table, so it
        // is not recorded again, unlike in the branch below.
        if (ps.peek() != 'I') return ps.fail();
        info->is_template = true;
        return parse_template_args(ps, n);
    } else {
        n = parse_unqualified(ps, info, nullptr, 0);
    }
    if (n < 0) return -1;
    if (ps.peek() == 'I') {
        // The bare template name is recorded before its arguments are parsed, so that it gets a
        // lower number than the components inside them.
        record(ps, n, subk_unscoped_template_name, start);
        info->is_template = true;
        return parse_template_args(ps, n);
    }
    return n;
}

bool is_pointer_like(Kind k) { return k == N_POINTER || k == N_REF || k == N_PTRMEM; }

// Parameter types up to the end of the text or an E; "v" alone is an empty list and "z"
// (the ellipsis) may only come last.
bool parse_params(Parser &ps, int *head) {
    int tail = -1;
    *head = -1;
    int count = 0;
    while (ps.peek() != '\0' && ps.peek() != 'E') {
        int t = parse_type(ps);
        if (t < 0) return false;
        char tc = N(t).kind == N_BUILTIN ? N(t).ch : ' ';
        bool last = ps.peek() == '\0' || ps.peek() == 'E';
        // void is counted but not appended, so v alone leaves the list empty and is written as ().
        // A void next to another parameter, or an ellipsis before the end, fails.
        if ((tc == 'z' && !last) || (tc == 'v' && (count > 0 || !last))) {
            ps.fail();
            return false;
        }
        if (tc != 'v') append(*head, tail, t);
        count++;
    }
    if (count == 0) {
        ps.fail();
        return false;
    }
    return true;
}

int parse_function_type(Parser &ps) {
    if (!ps.eat('F')) return ps.fail();
    // A Y is accepted and leaves no trace in the node. The return type is always present in a
    // function type, whereas parse_encoding has to decide whether there is one.
    ps.eat('Y');
    int ret = parse_type(ps);
    if (ret < 0) return -1;
    int head;
    if (!parse_params(ps, &head) || !ps.eat('E')) return ps.fail();
    return make(ps, N_FUNC, ret, -1, -1, head);
}

// Parses one type and records it as a substitution candidate, with two exceptions that return
// early: builtin types and plain re-uses of an entry. Component types are parsed by recursive
// calls and are thus recorded before the type that contains them.
int parse_type(Parser &ps) {
    DepthGuard g(ps.cb);
    if (!g.ok) return ps.fail();
    const char *start = ps.p;
    char c = ps.peek();
    // clang-format off
    static const char *const builtins[26] = {
        "signed char", "bool", "char", "double", "long double", "float", nullptr,
        "unsigned char", "int", "unsigned int", nullptr, "long", "unsigned long", nullptr,
        nullptr, nullptr, nullptr, nullptr, "short", "unsigned short", nullptr, "void",
        "wchar_t", "long long", "unsigned long long", "...",
    };
    // clang-format on
    if (c >= 'a' && c <= 'z' && builtins[c - 'a']) {
        ps.p++;
        int n = make_text(ps, N_BUILTIN, builtins[c - 'a'], std::strlen(builtins[c - 'a']));
        if (n >= 0) N(n).ch = c;
        return n;
    }
    int n = -1;
    switch (c) {
    case 'r':
    case 'V':
    case 'K': {
        uint8_t q = 0;
        // The whole run of qualifiers becomes one node and one table entry. A recursive call for
        // each letter would record every partly qualified type and shift the numbering.
        for (;;) {
            char d = ps.peek();
            if (d == 'r')
                q |= Q_RESTRICT;
            else if (d == 'V')
                q |= Q_VOLATILE;
            else if (d == 'K')
                q |= Q_CONST;
            else
                break;
            ps.p++;
        }
        int inner = parse_type(ps);
        if (inner < 0) return -1;
        n = make(ps, N_QUAL, inner);
        if (n >= 0) N(n).quals = q;
        break;
    }
    case 'P':
    case 'R': {
        ps.p++;
        int inner = parse_type(ps);
        if (inner < 0) return -1;
        n = make(ps, c == 'P' ? N_POINTER : N_REF, inner);
        break;
    }
    case 'M': {
        ps.p++;
        int cls = parse_type(ps);
        if (cls < 0) return -1;
        // A qualified member function type: only the unqualified function type is a
        // substitution candidate.
        const char *q = ps.p;
        uint8_t quals = 0;
        // Looks ahead with a separate pointer, because the qualifiers get special treatment only
        // when a function type follows. For M3FooKi the position is still at K, and parse_type
        // reads an ordinary const int.
        while (*q == 'r' || *q == 'V' || *q == 'K') {
            quals |= *q == 'r' ? Q_RESTRICT : *q == 'V' ? Q_VOLATILE : Q_CONST;
            q++;
        }
        int mem;
        if (quals && *q == 'F') {
            ps.p = q;
            int f = parse_type(ps);
            if (f < 0) return -1;
            mem = make(ps, N_QUAL, f);
            if (mem >= 0) N(mem).quals = quals;
        } else {
            mem = parse_type(ps);
        }
        if (mem < 0) return -1;
        n = make(ps, N_PTRMEM, cls, mem);
        break;
    }
    case 'F': n = parse_function_type(ps); break;
    case 'A': {
        ps.p++;
        const char *digits = ps.p;
        int bound = -1;
        size_t len = 0;
        // Three forms: A10_ keeps the digits as text, A_ leaves the length at 0 and is written as
        // [], and anything else is an expression whose node goes into b.
        if (is_digit(ps.peek())) {
            while (is_digit(ps.peek())) ps.p++;
            len = size_t(ps.p - digits);
        } else if (ps.peek() != '_') {
            bound = parse_expr(ps);
            if (bound < 0) return -1;
        }
        if (!ps.eat('_')) return ps.fail();
        int elem = parse_type(ps);
        if (elem < 0) return -1;
        n = make(ps, N_ARRAY, elem, bound);
        if (n >= 0) {
            N(n).text = digits;
            N(n).len = len;
        }
        break;
    }
    case 'T': {
        n = parse_template_param(ps);
        if (n < 0) return -1;
        if (ps.peek() == 'I') {
            // A parameter used as a template yields two candidates: the parameter itself here, and
            // then the parameter with its arguments at the end of the function.
            record(ps, n, subk_template_template_param, start);
            n = parse_template_args(ps, n);
        }
        break;
    }
    case 'S': {
        if (ps.peek(1) == 't') {
            NameInfo info;
            n = parse_name(ps, &info);
            break;
        }
        n = parse_substitution(ps);
        if (n < 0) return -1;
        if (ps.peek() != 'I') return n; // a re-used entity is not recorded again
        n = parse_template_args(ps, n);
        break;
    }
    case 'N':
    case 'Z':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
        NameInfo info;
        n = parse_name(ps, &info);
        break;
    }
    default:
        // Vendor types, rvalue references, the D-prefixed types, 128-bit and half types.
        return ps.fail();
    }
    if (n < 0) return -1;
    // Comes after all components. For PK3Foo the table receives Foo, then const Foo, then the
    // pointer, so in a name that begins with this type they are S_, S0_ and S1_.
    record(ps, n, subk_type, start);
    return n;
}

int format_text(Parser &ps, Kind k, const char *s) {
    size_t at = texts.size();
    texts.insert(texts.end(), s, s + std::strlen(s));
    int n = make(ps, k);
    if (n >= 0) {
        N(n).len = std::strlen(s);
        N(n).num = at; // offset into `texts`; texts may move while parsing
    }
    return n;
}

int hexval(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// L type value E, L_Z encoding E.
int parse_literal(Parser &ps) {
    if (!ps.eat('L')) return ps.fail();
    if (ps.peek() == '_' && ps.peek(1) == 'Z') {
        ps.p += 2;
        int e = parse_encoding(ps);
        if (e < 0) return -1;
        if (!ps.eat('E')) return ps.fail();
        return make(ps, N_LITENC, e);
    }
    int t = parse_type(ps);
    if (t < 0) return -1;
    char tc = N(t).kind == N_BUILTIN ? N(t).ch : ' ';
    if (tc == 'f' || tc == 'd' || tc == 'e' || tc == 'g') {
        const char *h = ps.p;
        uint64_t v = 0;
        // Collects the bit pattern from lower-case hexadecimal digits, highest first. More than 16
        // digits would not fit into v and are refused.
        while (hexval(ps.peek()) >= 0) {
            if (ps.p - h >= 16) return ps.fail();
            v = (v << 4) | uint64_t(hexval(*ps.p++));
        }
        size_t digits = size_t(ps.p - h);
        if (digits == 0 || digits % 2 != 0 || !ps.eat('E')) return ps.fail();
        char buf[64];
        // Up to eight digits are read as a float and more as a double. The bits go through an
        // integer of the same size, so the result does not depend on the byte order of the
        // machine. For Lf3f800000E the pattern is 1.0, printed by %g as 1 and completed to
        // (float)1.0.
        if (digits <= 8) {
            uint32_t w = uint32_t(v);
            float f;
            std::memcpy(&f, &w, sizeof f);
            std::snprintf(buf, sizeof buf, "%.*g", 6, double(f));
        } else {
            double d;
            std::memcpy(&d, &v, sizeof d);
            std::snprintf(buf, sizeof buf, "%.*g", 15, d);
        }
        // %g drops the point of a whole number, which would then look like an integer. 1 becomes
        // 1.0, while 1e+20 is left alone because of its exponent.
        if (!std::strchr(buf, '.') && !std::strchr(buf, 'e')) std::strcat(buf, ".0");
        int n = format_text(ps, N_LITFLOAT, buf);
        // The type is linked after make(), so it is not part of the node's depth. That does no
        // harm, as this branch is reached only with a builtin type, which is a leaf.
        if (n >= 0) N(n).a = t;
        return n;
    }
    bool neg = ps.eat('n');
    const char *digits = ps.p;
    while (is_digit(ps.peek())) ps.p++;
    if (ps.p == digits || !ps.eat('E')) return ps.fail();
    int n = make(ps, N_LITERAL, t);
    if (n >= 0) {
        N(n).text = digits;
        // The position is already past the E, hence the 1 taken off. For Lin5E the digits are the
        // single 5 and the flag is set, which is written as (int)-5.
        N(n).len = size_t(ps.p - 1 - digits);
        N(n).flag = neg;
    }
    return n;
}

int make_expr(Parser &ps, const char *text, int arity, int head, char ch = ' ') {
    int n = make(ps, N_EXPR, -1, -1, -1, head);
    if (n >= 0) {
        N(n).text = text;
        N(n).len = std::strlen(text);
        N(n).num = (unsigned long)arity;
        N(n).ch = ch;
    }
    return n;
}

int parse_expr(Parser &ps) {
    DepthGuard g(ps.cb);
    if (!g.ok) return ps.fail();
    char c = ps.peek();
    if (c == 'T') return parse_template_param(ps);
    if (c == 'L') return parse_literal(ps);
    int head = -1, tail = -1;
    if (c == 'v' && is_digit(ps.peek(1))) {
        // Each code is a v, the operand count 1 and a length-prefixed name; those ending in e take
        // an expression and the others a type. The texts contain the opening parenthesis, and the
        // writer adds the closing one for kind 's'.
        static const struct {
            const char *code;
            bool type;
            const char *text;
        } vendor[] = {
            {"v18alignofe", false, "__alignof__("},
            {"v17alignof", true, "__alignof__("},
            {"v19__uuidofe", false, "__uuidof("},
            {"v18__uuidof", true, "__uuidof("},
        };
        for (const auto &v : vendor) {
            size_t len = std::strlen(v.code);
            if (std::strncmp(ps.p, v.code, len) == 0) {
                ps.p += len;
                int operand = v.type ? parse_type(ps) : parse_expr(ps);
                if (operand < 0) return -1;
                append(head, tail, operand);
                return make_expr(ps, v.text, 1, head, 's');
            }
        }
        return ps.fail();
    }
    // The forms from here to the cast need special parsing and so come before the table lookup,
    // where st and sz have arity 0 and sr and cv do not occur.
    if (c == 's' && ps.peek(1) == 'r') {
        ps.p += 2;
        int t = parse_type(ps);
        if (t < 0) return -1;
        NameInfo info;
        int name = parse_unqualified(ps, &info, nullptr, 0);
        if (name >= 0 && ps.peek() == 'I') name = parse_template_args(ps, name);
        if (name < 0) return -1;
        return make(ps, N_SCOPE, t, name);
    }
    if (c == 's' && (ps.peek(1) == 't' || ps.peek(1) == 'z')) {
        bool type = ps.peek(1) == 't';
        ps.p += 2;
        int operand = type ? parse_type(ps) : parse_expr(ps);
        if (operand < 0) return -1;
        append(head, tail, operand);
        return make_expr(ps, "sizeof(", 1, head, 's');
    }
    if (c == 'c' && ps.peek(1) == 'v') {
        ps.p += 2;
        int t = parse_type(ps);
        if (t < 0) return -1;
        int operand = parse_expr(ps);
        if (operand < 0) return -1;
        // The list of a cast holds the target type first and the operand second, although the
        // arity given is 1. The writer tells it from a unary operator by ch = 'c', which it tests
        // before the arity.
        append(head, tail, t);
        append(head, tail, operand);
        return make_expr(ps, "", 1, head, 'c');
    }
    const OpCode *op = find_operator(ps);
    if (!op || op->arity == 0) return ps.fail();
    ps.p += 2;
    // Operands follow the operator and may themselves be expressions. plT_Li1E reads T_ and then
    // Li1E and is written as (T1+(int)1).
    for (int i = 0; i < op->arity; i++) {
        int operand = parse_expr(ps);
        if (operand < 0) return -1;
        append(head, tail, operand);
    }
    return make_expr(ps, op->text, op->arity, head);
}

// Reads h number _ or v number _ number _, where a leading n means negative: hn16_ becomes (offset
// -16). The text ends in a blank because the name of the function follows directly.
int parse_call_offset(Parser &ps) {
    char c = ps.peek();
    char buf[80];
    long a, b;
    if (c == 'h') {
        ps.p++;
        if (!number(ps, &a, true) || !ps.eat('_')) return ps.fail();
        std::snprintf(buf, sizeof buf, "(offset %ld) ", a);
    } else if (c == 'v') {
        ps.p++;
        if (!number(ps, &a, true) || !ps.eat('_') || !number(ps, &b, true) || !ps.eat('_')) return ps.fail();
        std::snprintf(buf, sizeof buf, "(offset %ld, virtual offset %ld) ", a, b);
    } else {
        return ps.fail();
    }
    return format_text(ps, N_OFFSET, buf);
}

int make_special(Parser &ps, const char *text, int a, int b = -1, int c = -1) {
    // Lets callers pass the result of a parse call straight in; the failure has already been noted
    // by then.
    if (a < 0) return -1;
    int n = make(ps, N_SPECIAL, a, b, c);
    if (n >= 0) {
        N(n).text = text;
        N(n).len = std::strlen(text);
    }
    return n;
}

int parse_special(Parser &ps) {
    char c = ps.peek(), d = ps.peek(1);
    ps.p += 2;
    if (c == 'T') {
        switch (d) {
        case 'V': return make_special(ps, "Virtual function table for ", parse_type(ps));
        case 'T': return make_special(ps, "Virtual table table for ", parse_type(ps));
        case 'I': return make_special(ps, "Typeinfo for ", parse_type(ps));
        case 'S': return make_special(ps, "Typeinfo name for ", parse_type(ps));
        case 'c': {
            // The offsets are parsed in statements of their own, before the call below. If they
            // were arguments next to parse_encoding, the order of evaluation, and with it the
            // order of reading, would be unspecified.
            int o1 = parse_call_offset(ps);
            int o2 = o1 < 0 ? -1 : parse_call_offset(ps);
            if (o2 < 0) return -1;
            return make_special(ps, "Covariant thunk for ", parse_encoding(ps), o1, o2);
        }
        case 'h':
        case 'v': {
            // The h or v is also the first letter of the call offset, so it is handed back for
            // parse_call_offset to read. Thn16_N3Foo3barEv is written as Thunk for (offset -16)
            // Foo::bar().
            ps.p--;
            int o = parse_call_offset(ps);
            if (o < 0) return -1;
            return make_special(ps, "Thunk for ", parse_encoding(ps), o);
        }
        default: break;
        }
    } else if (c == 'G' && d == 'V') {
        NameInfo info;
        // write_encoding recognises this case by the first word of the text, so the two must be
        // changed together.
        return make_special(ps, "Initialization guard variable for ", parse_name(ps, &info));
    }
    // Construction vtables, reference temporaries and later special names.
    return ps.fail();
}

int parse_encoding(Parser &ps) {
    DepthGuard g(ps.cb);
    if (!g.ok) return ps.fail();
    char c = ps.peek();
    if (c == 'T' || (c == 'G' && ps.peek(1) == 'V')) return parse_special(ps);
    NameInfo info;
    int name = parse_name(ps, &info);
    if (name < 0) return -1;
    int over = -1;
    if (ps.peek() == 'O') {
        ps.p++;
        NameInfo oinfo;
        over = parse_name(ps, &oinfo);
        if (over < 0) return -1;
    }
    int func = -1;
    // At the end of the text, or at the E of an enclosing construct, the name stands alone, as for
    // a variable, and there is no function node.
    if (ps.peek() != '\0' && ps.peek() != 'E') {
        int ret = -1;
        // Only template functions carry their return type, and constructors, destructors and
        // conversion operators do not even then. For 3fooIiEvT_ the v is the return type and T_
        // the sole parameter. The type is read to get past it and is not written: the result is
        // foo<int>(T1).
        if (info.is_template && info.ctor == ' ' && !info.conv) {
            ret = parse_type(ps);
            if (ret < 0) return -1;
        }
        int head;
        if (!parse_params(ps, &head)) return -1;
        func = make(ps, N_FUNC, ret, -1, -1, head);
        if (func < 0) return -1;
        N(func).quals = info.cv;
        N(func).flag = true; // a parameter list follows
    }
    int n = make(ps, N_ENCODING, name, over, func);
    if (n >= 0) N(n).ch = info.ctor;
    return n;
}

// ---- writing ----

struct Writer {
    a_decode_control_block *cb;
    void put(const char *s) { dec_write(cb, s); }
    void put(const char *s, size_t n) { dec_write_n(cb, s, n); }
    // Tested on entry to the recursive functions and in write_list, so that an error ends the
    // writing early and the rest of the graph is not walked.
    bool stop() const { return cb->err_in_id; }
};

void write_name(Writer &w, int n, bool decorate);
void write_type(Writer &w, int n);
void write_encoding(Writer &w, int n, bool decorate);

// Looks through qualifiers, because a qualified function or array needs the same parentheses and
// spacing as a plain one.
Kind type_kind(int n) {
    while (N(n).kind == N_QUAL) n = N(n).a;
    return N(n).kind;
}

// The text of a pointer or reference already ends in its symbol, so int *[3] needs no further
// blank. Functions and arrays have put their own blank after the innermost type.
bool needs_blank(Kind k) { return !is_pointer_like(k) && k != N_FUNC && k != N_ARRAY; }

// Writes " const" after a parameter list or "const " in front of a type; the blank goes on the
// side where other text adjoins.
void write_quals(Writer &w, uint8_t q, bool leading_blank) {
    static const struct {
        uint8_t bit;
        const char *text;
    } names[] = {{Q_CONST, "const"}, {Q_VOLATILE, "volatile"}, {Q_RESTRICT, "restrict"}};
    for (const auto &nm : names)
        if (q & nm.bit) {
            if (leading_blank) w.put(" ");
            w.put(nm.text);
            if (!leading_blank) w.put(" ");
        }
}

void write_list(Writer &w, int list, void (*f)(Writer &, int)) {
    for (int l = list; l >= 0 && !w.stop(); l = cells[size_t(l)].next) {
        if (l != list) w.put(", ");
        f(w, cells[size_t(l)].node);
    }
}

void write_first(Writer &w, int n);
void write_second(Writer &w, int n);

void write_params(Writer &w, int func) {
    w.put("(");
    write_list(w, N(func).list, write_type);
    w.put(")");
}

// Writes what stands to the left of the declarator, and write_second writes the rest. For PFivE
// this part gives "int (*", where the blank comes from the function and the parenthesis from the
// pointer; write_second adds ")()", which makes int (*)().
void write_first(Writer &w, int n) {
    if (w.stop()) return;
    Node &x = N(n);
    switch (x.kind) {
    case N_QUAL: {
        Kind k = type_kind(x.a);
        // Qualifiers of a function belong after its parameters, so they are left to write_second.
        // Those of a pointer follow the star, as in int *const, and others go in front, as in
        // const int.
        if (k == N_FUNC) {
            write_first(w, x.a);
        } else if (is_pointer_like(k)) {
            write_first(w, x.a);
            write_quals(w, x.quals, false);
        } else {
            write_quals(w, x.quals, false);
            write_first(w, x.a);
        }
        break;
    }
    case N_POINTER:
    case N_REF:
    case N_PTRMEM: {
        int inner = x.kind == N_PTRMEM ? x.b : x.a;
        Kind k = type_kind(inner);
        write_first(w, inner);
        if (k == N_FUNC || k == N_ARRAY)
            w.put("(");
        else if (!is_pointer_like(k))
            w.put(" ");
        if (x.kind == N_POINTER) {
            w.put("*");
        } else if (x.kind == N_REF) {
            w.put("&");
        } else {
            write_type(w, x.a);
            w.put("::*");
        }
        break;
    }
    case N_FUNC:
        if (x.a >= 0) {
            write_first(w, x.a);
            if (needs_blank(type_kind(x.a))) w.put(" ");
        }
        break;
    case N_ARRAY:
        write_first(w, x.a);
        if (needs_blank(type_kind(x.a))) w.put(" ");
        break;
    default: write_name(w, n, true); break;
    }
}

// Mirrors write_first, with the same tests on the kind of the inner type, so that each parenthesis
// opened there is closed here. Suffixes run from the outside in: an array of 2 arrays of 3 int
// gives [2] and then [3].
void write_second(Writer &w, int n) {
    if (w.stop()) return;
    Node &x = N(n);
    switch (x.kind) {
    case N_QUAL:
        if (type_kind(x.a) == N_FUNC) {
            // Takes over the work of the function case so that the qualifiers land between the
            // parameters and the rest of the return type. M3FooKFivE comes out as int (Foo::*)()
            // const.
            int f = x.a;
            while (N(f).kind == N_QUAL) f = N(f).a;
            write_params(w, f);
            write_quals(w, x.quals, true);
            if (N(f).a >= 0) write_second(w, N(f).a);
        } else {
            write_second(w, x.a);
        }
        break;
    case N_POINTER:
    case N_REF:
    case N_PTRMEM: {
        int inner = x.kind == N_PTRMEM ? x.b : x.a;
        Kind k = type_kind(inner);
        if (k == N_FUNC || k == N_ARRAY) w.put(")");
        write_second(w, inner);
        break;
    }
    case N_FUNC:
        write_params(w, n);
        if (x.a >= 0) write_second(w, x.a);
        break;
    case N_ARRAY:
        w.put("[");
        if (x.b >= 0)
            write_name(w, x.b, true);
        else
            w.put(x.text, x.len);
        w.put("]");
        write_second(w, x.a);
        break;
    default: break;
    }
}

void write_type(Writer &w, int n) {
    write_first(w, n);
    write_second(w, n);
}

// Template arguments and operands may be either values or types. Values have no declarator and
// need only write_name.
void write_arg(Writer &w, int n) {
    Kind k = N(n).kind;
    if (k == N_LITERAL || k == N_LITFLOAT || k == N_LITENC || k == N_EXPR || k == N_SCOPE)
        write_name(w, n, true);
    else
        write_type(w, n);
}

// `decorate` is handed down through the parts of the name and takes effect in write_encoding,
// where it controls the parameter list. Template arguments and other types inside the name are
// written in full either way.
void write_name(Writer &w, int n, bool decorate) {
    if (w.stop()) return;
    Node &x = N(n);
    switch (x.kind) {
    case N_NAME:
        // The length is tested first because the text is not terminated at its end; without that
        // test the comparison could run into the following characters of the mangled name.
        if (x.len > 10 && std::strncmp(x.text, "_GLOBAL__N_", 11) == 0)
            w.put("<unnamed>");
        else
            w.put(x.text, x.len);
        break;
    case N_BUILTIN: w.put(x.text, x.len); break;
    case N_NESTED:
        write_name(w, x.a, decorate);
        w.put("::");
        write_name(w, x.b, decorate);
        break;
    case N_TEMPLATE:
        write_name(w, x.a, decorate);
        w.put("<");
        write_list(w, x.list, write_arg);
        w.put(">");
        break;
    case N_CTOR: w.put(x.text, x.len); break;
    case N_DTOR:
        w.put("~");
        w.put(x.text, x.len);
        break;
    case N_OPERATOR:
        w.put("operator ");
        w.put(x.text, x.len);
        break;
    case N_CONV:
        w.put("operator ");
        write_type(w, x.a);
        break;
    case N_LOCAL:
        // The enclosing function always gets its parameters, even when they were not asked for, so
        // that local entities of different overloads remain distinct.
        write_encoding(w, x.a, true);
        w.put("::");
        write_name(w, x.b, decorate);
        if (x.num) {
            char buf[40];
            std::snprintf(buf, sizeof buf, " (instance %lu)", x.num + 1);
            w.put(buf);
        }
        break;
    case N_STATIC:
        w.put("[static from ");
        w.put(x.text, x.len);
        w.put("] ");
        write_name(w, x.a, decorate);
        break;
    case N_TPARAM: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "T%lu", x.num);
        w.put(buf);
        break;
    }
    case N_LITERAL:
        w.put("(");
        write_type(w, x.a);
        w.put(")");
        if (x.flag) w.put("-");
        w.put(x.text, x.len);
        break;
    case N_LITFLOAT:
        w.put("(");
        write_type(w, x.a);
        w.put(")");
        w.put(texts.data() + x.num, x.len);
        break;
    case N_OFFSET: w.put(texts.data() + x.num, x.len); break;
    // A function given as a template argument or operand appears by name only, without parameters.
    case N_LITENC: write_encoding(w, x.a, false); break;
    case N_SCOPE:
        write_type(w, x.a);
        w.put("::");
        write_name(w, x.b, decorate);
        break;
    case N_EXPR: {
        int first = x.list;
        // Relies on each expression having at least one operand, which holds because parse_expr
        // appends one before every make_expr call and refuses operators of arity 0.
        int op1 = cells[size_t(first)].node;
        if (x.ch == 's') {
            w.put(x.text, x.len);
            write_arg(w, op1);
            w.put(")");
        } else if (x.ch == 'c') {
            w.put("((");
            write_type(w, op1);
            w.put(")");
            write_arg(w, cells[size_t(cells[size_t(first)].next)].node);
            w.put(")");
        } else if (x.num == 1) {
            w.put("(");
            w.put(x.text, x.len);
            write_arg(w, op1);
            w.put(")");
        } else {
            int second = cells[size_t(first)].next;
            int op2 = cells[size_t(second)].node;
            w.put("(");
            write_arg(w, op1);
            // The conditional and the subscript place text around or between their operands and
            // cannot use the general infix form. Every form adds outer parentheses, so nesting
            // needs no precedence rules.
            if (x.num == 3) {
                w.put("?");
                write_arg(w, op2);
                w.put(":");
                write_arg(w, cells[size_t(cells[size_t(second)].next)].node);
            } else if (std::strcmp(x.text, "[]") == 0) {
                w.put("[");
                write_arg(w, op2);
                w.put("]");
            } else {
                w.put(x.text, x.len);
                write_arg(w, op2);
            }
            w.put(")");
        }
        break;
    }
    case N_ENCODING: write_encoding(w, n, decorate); break;
    case N_SPECIAL: write_encoding(w, n, decorate); break;
    default: write_type(w, n); break;
    }
}

// Also accepts a node that is not an encoding and passes it on to write_name, so callers need not
// check the kind first.
void write_encoding(Writer &w, int n, bool decorate) {
    if (w.stop()) return;
    Node &x = N(n);
    if (x.kind == N_SPECIAL) {
        w.put(x.text, x.len);
        // The call offsets come before the name, and their texts already end in a blank.
        if (x.b >= 0) write_name(w, x.b, true);
        if (x.c >= 0) write_name(w, x.c, true);
        Kind k = N(x.a).kind;
        if (k == N_ENCODING || k == N_SPECIAL)
            write_encoding(w, x.a, true);
        else if (std::strncmp(x.text, "Initialization", 14) == 0)
            write_name(w, x.a, decorate);
        else
            write_type(w, x.a);
        return;
    }
    if (x.kind != N_ENCODING) {
        write_name(w, n, decorate);
        return;
    }
    write_name(w, x.a, decorate);
    if (x.b >= 0) {
        w.put(" [overriding ");
        write_name(w, x.b, decorate);
        w.put("] ");
    }
    // Without decoration the parameters and the member function's qualifiers are both left out,
    // while the suffix below is still written.
    if (x.c >= 0 && decorate) {
        write_params(w, x.c);
        write_quals(w, N(x.c).quals, true);
    }
    // The digit tells which variant of a constructor or destructor is meant. N3FooC2Ev is written
    // as Foo::Foo() [subobject]; a 1 adds nothing.
    switch (x.ch) {
    case '2': w.put(" [subobject]"); break;
    case '3': w.put(" [allocating]"); break;
    case '0': w.put(" [deleting]"); break;
    case '9': w.put(" [internal]"); break;
    default: break;
    }
}

} // namespace

// Parses the whole name first and writes only if that succeeded. The node, cell, text and
// substitution stores are shared by all calls and reset here with no locking, so two decodings
// must not overlap.
void decode_identifier_ia(const char *id, char *output_buffer, size_t output_buffer_size, int *err,
                          int *buffer_overflow_err, size_t *required_buffer_size, int decorate) {
    a_decode_control_block cb;
    dec_clear_control_block(&cb, output_buffer, output_buffer_size);
    // Anything without the _Z prefix is not a mangled name in this scheme and is passed to the
    // output as it stands.
    if (std::strncmp(id, "_Z", 2) != 0) {
        dec_write(&cb, id);
        dec_finish(&cb, err, buffer_overflow_err, required_buffer_size, 0);
        return;
    }
    num_substitutions = 0;
    nodes.clear();
    cells.clear();
    texts.clear();
    Parser ps{&cb, id, id + 2};
    int n = parse_encoding(ps);
    // A valid encoding must use up the whole text. Leftover characters make the decoding fail as a
    // whole, and no partial name is written.
    if (n >= 0 && *ps.p != '\0') n = ps.fail();
    if (n >= 0) {
        Writer w{&cb};
        write_encoding(w, n, decorate != 0);
    }
    dec_finish(&cb, err, buffer_overflow_err, required_buffer_size, 0);
}
