/*
 * Writes indented XML to a stdio stream and can list the tags with their descriptions as CSV or
 * LaTeX rows. tag_gen() does the main work: its flags choose the start tag, the end tag or both,
 * and one variable argument list supplies the attributes and the content, which print_value()
 * writes. Start and end tags written by separate calls are paired through tag_stack, while tab
 * holds the depth, so scopes must be closed in reverse order. dump_docs() compares each tag just
 * with the one printed before it, so tags should come sorted by cmp(), after a call to
 * reset_docs().
 */
#include "xmlgen.h"

#include "base64.h"
#include "user_msg.h"

#include <cstdarg>
#include <cstring>

int XMLTAG::max_taglen_m = 0;

namespace {
// Points at the tag printed last, which must therefore stay alive until the next dump_docs() or
// reset_docs().
const XMLTAG *last_doc = nullptr;

// Parents are compared by name, not by address; two tags without a parent share a context, while a
// tag with one and a tag without do not.
bool same_context(const XMLTAG *a, const XMLTAG *b) {
    const XMLTAG *pa = a->parent(), *pb = b->parent();
    if (!pa || !pb) return pa == pb;
    return strcmp(pa->tag_name(), pb->tag_name()) == 0;
}
} // namespace

// Keeps the pointers and does not copy the text, so the strings must outlive the tag. A null name
// becomes an empty one, which integrity_check() takes as the sign of an uninitialized tag.
void XMLTAG::assign(const char *n, const char *d, const XMLTAG *p) {
    name = n ? n : "";
    desc = d ? d : "";
    parent_m = p;
    int len = static_cast<int>(strlen(name));
    if (len > max_taglen_m) max_taglen_m = len;
}

// Has the form qsort() needs, for an array of XMLTAG objects rather than of pointers. Tags of the
// same name end up side by side, the one without a parent first, which lets dump_docs() spot
// repeats.
int XMLTAG::cmp(const void *a, const void *b) {
    auto *x = static_cast<const XMLTAG *>(a);
    auto *y = static_cast<const XMLTAG *>(b);
    int r = strcmp(x->name, y->name);
    if (r) return r;
    if (x->parent_m && y->parent_m) return strcmp(x->parent_m->name, y->parent_m->name);
    if (!x->parent_m && y->parent_m) return -1;
    if (x->parent_m && !y->parent_m) return 1;
    return 0;
}

void XMLTAG::integrity_check() const {
    if (*name) return;
    get_umsg_obj()->apperror("using uninitialized XML tag");
    // Putting in a name keeps the output from containing "<>" and makes the error appear once per
    // tag, not at each use.
    name = "reserved";
    desc = "reserved";
}

void XMLTAG::reset_docs() { last_doc = nullptr; }

void XMLTAG::dump_docs(FILE *f, DOC_FORMAT fmt) const {
    struct PIECES {
        const char *row_start, *name_pre, *name_post, *desc_pre, *desc_post, *delim, *row_end;
    };
    static const PIECES pieces[DF_MAX] = {
        {"", "\"<", ">\"", "\"", "\"", ",", ""},
        {"", "\\texttt{$<$", "$>$}", "", "", "&", "\\\\"},
    };
    const PIECES &p = pieces[fmt == DF_LATEX ? DF_LATEX : DF_CSV];
    bool same_name = last_doc && strcmp(last_doc->name, name) == 0;
    // A repeat with the same description is dropped silently. Differing descriptions for one name
    // and context end the program, as there would be no telling which one is right.
    if (same_name && same_context(last_doc, this)) {
        if (strcmp(last_doc->desc, desc) == 0) return;
        get_umsg_obj()->die(
            "XMLTAG::dump",
            "Documentation inconsistency; found two tags with the same name and context, but with "
            "different descriptions: %s/%s",
            parent_m ? parent_m->name : "", name);
    }
    fputs(p.row_start, f);
    // In LaTeX the name cell stays empty when the row above has the same name; CSV repeats it so
    // that each row can be read alone. The columns are name, parent and description.
    if (!(fmt == DF_LATEX && same_name)) fprintf(f, "%s%s%s", p.name_pre, name, p.name_post);
    fputs(p.delim, f);
    if (parent_m) fprintf(f, "%s%s%s", p.name_pre, parent_m->name, p.name_post);
    fputs(p.delim, f);
    fprintf(f, "%s%s%s%s\n", p.desc_pre, desc, p.desc_post, p.row_end);
    fflush(f);
    last_doc = this;
}

std::string XMLGEN::xmlesc(const char *text) {
    std::string out;
    if (!text) return out;
    for (const char *s = text; *s; ++s) {
        switch (*s) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += *s;
        }
    }
    return out;
}

int XMLGEN::tprintf(const char *fmt, ...) {
    // Printing an empty string in a field of the given width yields the indentation. The test on
    // tab matters because an end tag without an open scope takes it below zero, and printf() would
    // turn a negative width into padding on the right.
    int n = fprintf(xml_file, "%*s", tab > 0 ? tab * indent : 0, "");
    va_list args;
    va_start(args, fmt);
    int m = vfprintf(xml_file, fmt, args);
    va_end(args);
    return (n > 0 ? n : 0) + (m > 0 ? m : 0);
}

void XMLGEN::push_scope(const XMLTAG &t) {
    ++tab;
    tag_stack.append(const_cast<XMLTAG *>(&t));
}

// Takes a pointer to the va_list so that the caller's position moves on past the value read. The
// numeric forms read a long or unsigned long, so callers must pass exactly that width; a plain int
// would be read wrongly.
int XMLGEN::print_value(int form, va_list *args) {
    switch (form) {
    case VF_HEX: return fprintf(xml_file, "0x%lx", va_arg(*args, unsigned long));
    case VF_SIGNED: return fprintf(xml_file, "%ld", va_arg(*args, long));
    case VF_UNSIGNED: return fprintf(xml_file, "%lu", va_arg(*args, unsigned long));
    case VF_TEXT: {
        const char *s = va_arg(*args, const char *);
        return fprintf(xml_file, "%s", xmlesc(s).c_str());
    }
    case VF_RAW: {
        const unsigned char *p = va_arg(*args, const unsigned char *);
        unsigned long len = va_arg(*args, unsigned long);
        int n = fprintf(xml_file, "  ");
        // Encodes 3 bytes at a time into 4 characters, so padding can arise only in the last
        // group. A line break after every 57 bytes gives lines of 76 characters plus the two
        // blanks. A null pointer writes no data, but its length argument has still been consumed.
        for (unsigned long i = 0; p && i < len; i += 3) {
            if (i && i % 57 == 0) n += fprintf(xml_file, "\n  ");
            unsigned long left = len - i;
            n += fprintf(xml_file, "%s", base64_encode(p + i, left > 3 ? 3 : static_cast<int>(left)));
        }
        return n + fprintf(xml_file, "\n");
    }
    default: return 0;
    }
}

int XMLGEN::tag_gen(int flags, int form, const XMLTAG &t, int nattr, ...) {
    t.integrity_check();
    // Without content, or with raw data, the tags stand on lines of their own; other values stay
    // on one line with them, as in <a>5</a>.
    const bool own_lines = form == VF_NONE || form == VF_RAW;
    // A scope is involved only when the start and end tags come from separate calls. An empty tag,
    // or an element written whole in one call, leaves the stack and the depth alone.
    const bool scoped = !(flags & TAG_EMPTY) && (flags & (TAG_BEGIN | TAG_END)) != (TAG_BEGIN | TAG_END);
    int n = 0;
    va_list args;
    va_start(args, nattr);
    if (flags & (TAG_BEGIN | TAG_EMPTY)) {
        n += tprintf("<%s", t.tag_name());
        for (int i = 0; i < nattr; ++i) {
            const char *aname = va_arg(args, const char *);
            int aform = va_arg(args, int);
            n += fprintf(xml_file, " %s=\"", aname);
            n += print_value(aform, &args);
            n += fprintf(xml_file, "\"");
        }
        if (flags & TAG_EMPTY) n += fprintf(xml_file, "/");
        n += fprintf(xml_file, ">");
        if (own_lines) n += fprintf(xml_file, "\n");
        if (scoped) push_scope(t);
    } else {
        // Skipping must read each argument with its exact type, two for raw data, or the content
        // value that follows would be fetched from the wrong place.
        for (int i = 0; i < nattr; ++i) { // attributes only make sense on a start tag; skip them
            va_arg(args, const char *);
            int aform = va_arg(args, int);
            switch (aform) {
            case VF_HEX:
            case VF_UNSIGNED: va_arg(args, unsigned long); break;
            case VF_SIGNED: va_arg(args, long); break;
            case VF_TEXT: va_arg(args, const char *); break;
            case VF_RAW:
                va_arg(args, const unsigned char *);
                va_arg(args, unsigned long);
                break;
            default: break;
            }
        }
    }
    if (form != VF_NONE) {
        if (flags & TAG_EMPTY)
            get_umsg_obj()->apperror("printing content after empty <%s> tag", t.tag_name());
        n += print_value(form, &args);
    }
    va_end(args);
    if (flags & TAG_END) {
        if (scoped) {
            if (tag_stack.is_empty()) {
                get_umsg_obj()->apperror("closing scope <%s> when there is no scope open", t.tag_name());
            } else {
                auto *top = static_cast<const XMLTAG *>(tag_stack.remove_last());
                // Compared by address, so a scope must be closed with the same XMLTAG object that
                // opened it; an equal name is not enough. A mismatch is reported, but the entry
                // has been removed and output goes on.
                if (top != &t)
                    get_umsg_obj()->apperror("closing scope <%s> when the current scope is <%s>",
                                             t.tag_name(), top->tag_name());
            }
            --tab;
        }
        // Runs after the depth has been lowered, so the end tag lines up with its start tag:
        // opened at depth 1 with an indent of 2, both begin after two blanks.
        if (own_lines) {
            int d = tab > 0 ? tab * indent : 0;
            n += fprintf(xml_file, "%*s", d, "");
        }
        n += fprintf(xml_file, "</%s>\n", t.tag_name());
    }
    return n;
}
