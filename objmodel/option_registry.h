#ifndef OBJMODEL_OPTION_REGISTRY_H
#define OBJMODEL_OPTION_REGISTRY_H

// Process-wide named integer options ("debug:name", "disable:name") that switch library
// behaviour without new interfaces.
class OPTION_REGISTRY {
public:
    struct ENTRY {
        char *name;
        int value;
    };

    static ENTRY *find(const char *name);
    static void set(const char *name, int value);
    static bool is_disabled(const char *name);
    static int debug_level(const char *name);
    static bool is_registered(const char *name);
    static void list();
    static void parse(const char *prefix, const char *list);

    // Registers a name once; answers the registered copy.
    static const char *register_name(const char *name);
    // Forgets every value (names stay registered); for tests.
    static void reset_values();
};

class DEBUG_OPTION {
public:
    explicit DEBUG_OPTION(const char *full_name);
    int value() const;
    bool enabled() const;
    void set(int v) const;
    const char *name() const { return name_; }

private:
    const char *name_;
};

#endif
