// The profile report: the run's summary and one line per function, by exclusive cycles.
#include "armload_obj.h"
#include "armload_prof.h"

#include "fn.h"
#include "msg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace armload {

// Collects areas without duplicates, orders them and writes them as a text table. print_profile
// runs the steps in a fixed order: it drops the cached names, measures the longest one, sorts,
// then prints the title and the lines. The name cache and the column width are shared by the sort
// and the printing, so both must be ready before either starts.
std::vector<prof_area *> viewer;

namespace {

enum { SEL_COUNT = 1, SEL_INCL = 2, SEL_INCL_MAX = 4, SEL_EXCL = 8, SEL_EXCL_MAX = 16, SEL_START = 32 };

// One more than the longest name in the view. It is both the width of the name column and the
// length limit of the name comparison, so names are compared in full.
size_t parea_name_length = 0;
// The names looked up once per report: the sort compares them many times.
std::unordered_map<const prof_area *, std::string> area_names;

// Looks a name up on first use and keeps it. The returned reference stays valid when later names
// are added, since an unordered_map does not move its elements on rehashing.
const std::string &area_name(const prof_area *a) {
    auto it = area_names.find(a);
    if (it == area_names.end()) it = area_names.emplace(a, get_prof_area_name(a)).first;
    return it->second;
}

size_t longest_name_length() {
    size_t n = 0;
    for (const prof_area *a : viewer) n = std::max(n, area_name(a).size());
    return n;
}

// Quicksort with the last element of each range as pivot; the smaller side recurses so that
// the depth stays logarithmic on many equal values.
template <class Before> void quicksort(std::vector<prof_area *> &v, int lo, int hi, Before before) {
    while (lo < hi) {
        // Elements that come before the pivot are gathered at the front, with i counting them.
        // Sorting 3, 9, 5 in descending order takes 5 as pivot, swaps 9 to the front, then puts
        // the pivot at index 1: 9, 5, 3. The comparison must be strict; equal elements stay on the
        // right.
        prof_area *pivot = v[static_cast<size_t>(hi)];
        int i = lo;
        for (int j = lo; j < hi; ++j)
            if (before(v[static_cast<size_t>(j)], pivot))
                std::swap(v[static_cast<size_t>(i++)], v[static_cast<size_t>(j)]);
        std::swap(v[static_cast<size_t>(i)], v[static_cast<size_t>(hi)]);
        // One side is handled by the recursive call and the other by the next turn of the loop.
        // The pivot at i is already in its final place and belongs to neither.
        if (i - lo < hi - i) {
            quicksort(v, lo, i - 1, before);
            lo = i + 1;
        } else {
            quicksort(v, i + 1, hi, before);
            hi = i - 1;
        }
    }
}

void qsort_data(int lo, int hi, int selector, bool descending) {
    quicksort(viewer, lo, hi, [&](const prof_area *a, const prof_area *b) {
        const int32_t x = get_area_data(selector, a), y = get_area_data(selector, b);
        return descending ? x > y : x < y;
    });
}

void qsort_name(int lo, int hi) {
    quicksort(viewer, lo, hi, [](const prof_area *a, const prof_area *b) {
        return strncmp(area_name(a).c_str(), area_name(b).c_str(), parea_name_length) < 0;
    });
}

void print_prof_title(FILE *f) {
    if (curr_obj) fprintf(f, "Program Name:   %s\n", curr_obj->fname.c_str());
    // At most 59 characters of the symbolic form are printed, so a long source path is cut off
    // here.
    fprintf(f, "Start Address:  %s\n", get_symbolic_info(prof_stats.start_point, 60).c_str());
    fprintf(f, "Stop Address:   %s\n", get_symbolic_info(prof_stats.stop_point, 60).c_str());
    fprintf(f, "Run Cycles:     %.0f\n", static_cast<double>(prof_stats.run_cycles));
    fprintf(f, "Profile Cycles: %.0f\n", static_cast<double>(prof_stats.profile_cycles));
    fprintf(f, "BP Hits:        %ld\n", static_cast<long>(prof_stats.bp_hits));
    fprintf(f, "\n\n");
    const int w = static_cast<int>(parea_name_length);
    fprintf(f, "%-*s  ", w, "Name");
    // Each of these headings takes 11 characters: a blank, nine for the text and a blank.
    // print_prof_lines must keep to this width; its address column does so with two blanks, eight
    // digits and one blank.
    for (const char *h : {"Count", "Inclusive", "Incl-Max", "Exclusive", "Excl-Max", "Address", "Size"})
        fprintf(f, " %9s ", h);
    fprintf(f, " %9s\n", "Full Name");
}

void print_prof_lines(FILE *f) {
    const int w = static_cast<int>(parea_name_length);
    for (const prof_area *a : viewer) {
        fprintf(f, "%-*s  ", w, area_name(a).c_str());
        fprintf(f, " %9ld ", static_cast<long>(a->entry_count));
        for (int32_t v : {a->inclusive, a->max_inclusive, a->exclusive, a->max_exclusive})
            fprintf(f, " %9.0f ", static_cast<double>(v));
        fprintf(f, "  %08x ", static_cast<unsigned>(a->start_addr));
        fprintf(f, " %9ld ", static_cast<long>(static_cast<int32_t>(a->end_addr - a->start_addr)));
        fprintf(f, " %s\n", get_prof_area_fullname(a).c_str());
    }
}

} // namespace

int create_prof_view(prof_area *a) {
    // An area already in the view is not added again, so calling this repeatedly for one area
    // still gives one line in the report.
    if (std::find(viewer.begin(), viewer.end(), a) == viewer.end()) viewer.push_back(a);
    return 1;
}

// The selectors are the SEL_ values above, one at a time and not combined; a value that matches
// none of them yields 0, which makes all areas compare equal.
int32_t get_area_data(int selector, const prof_area *a) {
    switch (selector) {
    case SEL_COUNT: return a->entry_count;
    case SEL_INCL: return a->inclusive;
    case SEL_INCL_MAX: return a->max_inclusive;
    case SEL_EXCL: return a->exclusive;
    case SEL_EXCL_MAX: return a->max_exclusive;
    case SEL_START: return static_cast<int32_t>(a->start_addr);
    default: return 0;
    }
}

void sort_view_data() {
    const int n = static_cast<int>(viewer.size());
    // The quicksort is not stable, so ties cannot be settled by sorting on names beforehand.
    // Cycles are sorted first, and each run of equal values is then sorted by name. With 90, 40,
    // 40, 10 only indexes 1 to 2 are sorted again. An empty view passes -1 as the upper bound,
    // which the sort treats as nothing to do.
    qsort_data(0, n - 1, SEL_EXCL, true);
    for (int lo = 0; lo < n;) {
        int hi = lo;
        while (hi + 1 < n &&
               viewer[static_cast<size_t>(hi + 1)]->exclusive == viewer[static_cast<size_t>(lo)]->exclusive)
            ++hi;
        if (hi > lo) qsort_name(lo, hi);
        lo = hi + 1;
    }
}

std::string profile_file_name(const std::string &program) {
    std::string name = program;
    fn_addext(name, "vaa", true);
    return name;
}

void print_profile(const std::string &file) {
    FILE *f = fopen(file.c_str(), "w");
    if (!f) {
        wprintf("Cannot open file: \"%s\"", file.c_str());
        return;
    }
    // Names kept from an earlier report could belong to areas that no longer exist, or whose
    // address is now used by another area.
    area_names.clear();
    parea_name_length = longest_name_length() + 1;
    sort_view_data();
    print_prof_title(f);
    print_prof_lines(f);
    // The error state must be read before fclose, after which the stream may not be touched. The
    // result of fclose counts too, because buffered output may fail only when it is flushed there.
    const bool failed = ferror(f) != 0;
    if (fclose(f) != 0 || failed) {
        wprintf("Cannot open file: \"%s\"", file.c_str());
        return;
    }
    wprintf("Profile data saved to: \"%s\"", file.c_str());
}

} // namespace armload
