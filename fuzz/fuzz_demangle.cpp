// Both demanglers over any text: the first byte picks the scheme and the form, the rest is
// the name. Checks the buffer contract on the way.
#include "decode.h"
#include "fuzz_support.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const std::string name(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (name.find('\0') != std::string::npos) return 0;
    const int scheme = data[0] & 1, decorated = (data[0] >> 1) & 1;
    fuzz::guarded([&] {
        decode_mangle_scheme = scheme;
        char small[16];
        int err = 0, overflow = 0;
        size_t need = 0;
        auto decode = decorated ? decode_to_decorid : decode_to_origid;
        decode(name.c_str(), small, sizeof small, &err, &overflow, &need);
        if (!err && std::strlen(small) >= sizeof small) std::abort();
        // The size it asks for must do; a compressed name may ask once more for the room
        // of its expansion.
        for (int round = 0; overflow && need > sizeof small && round < 2; ++round) {
            std::string big(need, '\0');
            decode(name.c_str(), big.data(), big.size(), &err, &overflow, &need);
        }
        if (overflow && need > sizeof small) std::abort();
        volatile size_t n = std::strlen(decode_id(name.c_str(), decorated));
        (void)n;
        int status = 0;
        size_t len = 0;
        char *out = qdx_cxa_demangle(name.c_str(), nullptr, &len, &status);
        if ((status == 0) != (out != nullptr)) std::abort();
        std::free(out);
    });
    return 0;
}
