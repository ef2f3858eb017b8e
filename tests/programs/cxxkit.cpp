// C++ on the kit: virtual calls, exceptions (thrown through frames with destructors, caught
// by base class, rethrown), std::string, std::vector, and a static object whose destructor
// runs at exit (registered against __dso_handle). The counted functions are never inlined
// or cloned, so a profiler sees each call as the program does; the program prints how often
// it called each of them.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#define COUNTED __attribute__((noipa))

static unsigned n_make, n_total, n_check, n_describe;

struct Shape {
    virtual ~Shape() {}
    virtual int area() const = 0;
    virtual std::string label() const = 0;
};

struct Square : Shape {
    int side;
    explicit Square(int s) : side(s) {}
    int area() const override { return side * side; }
    std::string label() const override { return "square " + std::to_string(side); }
};

struct Rect : Shape {
    int w, h;
    Rect(int w_, int h_) : w(w_), h(h_) {}
    int area() const override { return w * h; }
    std::string label() const override { return "rect " + std::to_string(w) + "x" + std::to_string(h); }
};

// Counts the objects alive, so that unwinding is seen to run destructors.
struct Tracker {
    static int alive;
    Tracker() { ++alive; }
    ~Tracker() { --alive; }
};
int Tracker::alive;

struct TooBig : std::runtime_error {
    int value;
    explicit TooBig(int v) : std::runtime_error("too big: " + std::to_string(v)), value(v) {}
};

struct Farewell {
    std::string text;
    explicit Farewell(const char *t) : text(t) {}
    ~Farewell() { std::printf("%s\n", text.c_str()); }
};
static Farewell farewell("static destructor ran");

COUNTED Shape *make(int i) {
    n_make++;
    if (i % 2) return new Rect(i, i + 1);
    return new Square(i);
}

COUNTED int check(int area) {
    n_check++;
    Tracker t;
    if (area > 40) throw TooBig(area);
    if (area == 0) throw std::invalid_argument("empty shape");
    return area;
}

COUNTED int total(const std::vector<Shape *> &shapes) {
    n_total++;
    int sum = 0;
    for (const Shape *s : shapes) {
        Tracker t;
        try {
            sum += check(s->area());
        } catch (const TooBig &e) {
            std::printf("caught %s (alive %d)\n", e.what(), Tracker::alive);
            if (e.value > 100) throw;
        } catch (const std::exception &e) {
            std::printf("caught %s (alive %d)\n", e.what(), Tracker::alive);
        }
    }
    return sum;
}

COUNTED std::string describe(const std::vector<Shape *> &shapes) {
    n_describe++;
    std::string out;
    for (const Shape *s : shapes) {
        if (!out.empty()) out += ", ";
        out += s->label();
    }
    return out;
}

int main() {
    std::vector<Shape *> shapes;
    for (int i = 0; i < 8; i++) shapes.push_back(make(i));
    std::printf("%s\n", describe(shapes).c_str());
    std::printf("total %d\n", total(shapes));
    shapes.push_back(new Square(11));
    try {
        total(shapes);
    } catch (const TooBig &e) {
        std::printf("rethrown %s (alive %d)\n", e.what(), Tracker::alive);
    }
    for (Shape *s : shapes) delete s;
    std::printf("calls make %u\n", n_make);
    std::printf("calls check %u\n", n_check);
    std::printf("calls total %u\n", n_total);
    std::printf("calls describe %u\n", n_describe);
    return 0;
}
