#ifndef QDX_XMLGEN_H
#define QDX_XMLGEN_H

// XML writer with indentation and a scope stack, and the static tag objects of the
// model classes' vocabularies (which also document themselves as CSV or LaTeX rows).

#include "pqmlist.h"

#include <cstdio>
#include <string>

class XMLTAG {
public:
    enum DOC_FORMAT { DF_CSV = 0, DF_LATEX = 1, DF_MAX = 2 };

    XMLTAG() = default;
    XMLTAG(const char *name, const char *desc, const XMLTAG *parent = nullptr) { assign(name, desc, parent); }

    void assign(const char *name, const char *desc, const XMLTAG *parent);
    void set_parent(const XMLTAG *p) { parent_m = p; }
    const XMLTAG *parent() const { return parent_m; }
    const char *tag_name() const { return name; }
    const char *description() const { return desc; }
    static const int &max_taglen() { return max_taglen_m; }
    static int cmp(const void *a, const void *b);
    void dump_docs(FILE *f, DOC_FORMAT fmt = DF_CSV) const;
    // An unassigned tag is reported once and renamed "reserved".
    void integrity_check() const;

    // Test hook: forget the documentation row written last.
    static void reset_docs();

private:
    mutable const char *name = "";
    mutable const char *desc = "";
    const XMLTAG *parent_m = nullptr;
    static int max_taglen_m;
};

class XMLGEN {
public:
    enum { TAG_BEGIN = 1, TAG_END = 2, TAG_EMPTY = 4 };
    enum VALUE_FORM { VF_NONE = 0, VF_HEX = 1, VF_SIGNED = 2, VF_UNSIGNED = 3, VF_TEXT = 4, VF_RAW = 5 };

    explicit XMLGEN(FILE *f = stdout, int depth = 0) : tab(depth), xml_file(f) {}

    void set_file(FILE *f) { xml_file = f; }
    void set_indent(int blanks) { indent = blanks; }
    FILE *file() const { return xml_file; }
    int depth() const { return tab; }

    // Value arguments by form: 1 and 3 unsigned long, 2 long, 4 const char*, 5 const
    // unsigned char* and unsigned long. Each attribute takes its name, its form (int)
    // and its value arguments, before the element's own value arguments.
    int tag_gen(int flags, int form, const XMLTAG &tag, int nattr, ...);
    int tag_begin(const XMLTAG &t) { return tag_gen(TAG_BEGIN, VF_NONE, t, 0); }
    int tag_end(const XMLTAG &t) { return tag_gen(TAG_END, VF_NONE, t, 0); }
    int tag_empty(const XMLTAG &t) { return tag_gen(TAG_EMPTY, VF_NONE, t, 0); }
    int tag_begin_id(const XMLTAG &t, unsigned long id) {
        return tag_gen(TAG_BEGIN, VF_NONE, t, 1, "id", VF_HEX, id);
    }
    int tag_begin_id(const XMLTAG &t, const char *id) {
        return tag_gen(TAG_BEGIN, VF_NONE, t, 1, "id", VF_TEXT, id);
    }
    int tag_empty_ref(const XMLTAG &t, unsigned long id) {
        return tag_gen(TAG_EMPTY, VF_NONE, t, 1, "idref", VF_HEX, id);
    }
    int tag_empty_ref(const XMLTAG &t, const char *id) {
        return tag_gen(TAG_EMPTY, VF_NONE, t, 1, "idref", VF_TEXT, id);
    }
    int tag_value(const XMLTAG &t, unsigned long v) { return tag_gen(TAG_BEGIN | TAG_END, VF_HEX, t, 0, v); }
    int tag_value(const XMLTAG &t, const char *text) {
        return tag_gen(TAG_BEGIN | TAG_END, VF_TEXT, t, 0, text ? text : "");
    }
    int tag_value(const XMLTAG &t, const unsigned char *data, unsigned long len) {
        return tag_gen(TAG_BEGIN | TAG_END, VF_RAW, t, 0, data, len);
    }
    int tag_bflag(const XMLTAG &t, bool flag) { return flag ? tag_value(t, "true") : 0; }

    // Returns an escaped copy of the text.
    static std::string xmlesc(const char *text);

    // Indentation, then the formatted text. With push_scope a caller that wrote its own
    // start tag makes tag_end close it.
    int tprintf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void push_scope(const XMLTAG &t);

private:
    int print_value(int form, va_list *args);

    int tab;
    int indent = 3;
    FILE *xml_file;
    SLIST tag_stack;
};

#endif
