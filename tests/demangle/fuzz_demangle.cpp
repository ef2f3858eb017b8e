// Bounded mutation run over mangled names of both schemes, under the sanitizers. Checks the
// buffer contract on every decoding: a clean result fits its reported size, an overflow
// reports a size that succeeds on retry, and decode_id always returns a terminated text.
// Usage: fuzz_demangle [iterations] [seconds] [seed-file...]; FUZZ_SEED varies the run.
#include "decode.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// One more level of a name whose text doubles with each level: 1X I S<n>_ S<n>_ E.
void append_level(std::string &name, int i) {
    std::string ref(1, 'S');
    ref += std::to_string(2 * i + 1);
    ref += '_';
    name += '1';
    // The letter runs from 'C' at i = 0 to 'Z' at i = 23, which makes main's 24 levels the most
    // that keep to capitals.
    name += char('C' + i);
    name += 'I';
    name += ref;
    name += ref;
    name += 'E';
}

// clang-format off
const char *const builtin_seeds[] = {
    "_ZNK1A1fEv", "_ZN1AC2Ev", "_ZTV1A", "_Z1fIiEvT_", "_ZN12_GLOBAL__N_11fEv", "_ZZ1fvE1x_0",
    "_Znwj", "_Z1fPKc", "_Z1fILb1EEvv", "_ZNSsC1Ev", "_ZThn8_N1B1fEv", "_ZGVZ1fvE1x",
    "_Z1fPFiiE", "_Z1fKPc", "_Z1fM1AKFivE", "_Z1fPA10_i", "_Z1fRA10_i", "_Z1fM1Ai",
    "_ZNSt6vectorIiSaIiEE9push_backERKi", "_Z1fIiEvLf3f800000E", "_Z1gILf3f800000EEvv",
    "_Z1gILd3ff0000000000000EEvv", "_Z3addIXadL_Z10global_intEEEiv", "_Z2szIlEiPAstT__c",
    "_Z2ttI3BoxEiPT_IiE", "_Z7pair_ofIciEPT_T0_S0_RKS2_", "_ZTv0_n24_N8VDerived2vbEv",
    "_ZTch0_h8_N1B1fEv", "_Z1fB5_3_abc1x", "_ZN1A1fEO1B", "_Z1fIiEvT_XplT_Li1EE",
    "_ZSt4cout", "_ZNSt8ios_base4InitC1Ev", "_Z1fSaIcESbIcESiSoSd", "_Z1fSx",
    "_ZNKSt9money_putIcSt19ostreambuf_iteratorIcSt11char_traitsIcEEE9_M_insertILb0EEES3_S3_RSt8ios_basecRKSs",
    "_Z1fIXv18alignofeT_EEvv", "_Z1fIXsrT_1xEEvv", "_Z1fIXquLi1ELi2ELi3EEEvv",
    "f__1AFi", "f__1ACFi", "__ct__1AFv", "__dt__1AFv", "x__3foo", "f__Fie", "f__FiT1",
    "f__FiN21", "__pl__1AFRC1A", "__vtbl__3foo", "__vtbl__3bar__3foo__A2", "f__FPCc",
    "f__FCPc", "f__tm__2_i__FZ1Z_v", "f__pt__2_i__FZ1Z_v", "f__10A__tm__2_iFv",
    "f__13A__tm__2_i__SFv", "__CPR10__f__1AFRCJ3J", "g__tm__6_XiL11__Fv",
    "f__tm__15_ic10A__tm__2_i__FZ1ZZ2Z_v", "x__L1__f__Fv", "h__tm__16_XiOpl2iL11iL12O__Fv",
    "__STF__f__Fv", "__opi__1AFv", "__nw__FUi", "f__Q2_1A1BFv", "f__FQ2_1A1B", "__vc__1AFi",
    "g__tm__6_XbL11__Fv", "__TID_Q2_1A1B", "__VFE__1A__f__1BFv", "f__FZ1_2Z", "__STV__a__b",
    "__12x", "__CBI__f__Fv", "__T_PCc", "f__FM1AFv_i", "f__FA0_i", "f__FPA10_i",
    "k__tm__10_XfL_3_1d5__Fv", "f__ps__3_PZ1Z__tm__2_i__FZ1Z", "p__FM1AFPCc_iLM",
    "main", "",
};
// clang-format on

struct Rng {
    // The fixed seed makes a run repeatable with the same arguments, unless FUZZ_SEED replaces it
    // in main.
    std::mt19937 g{12345};
    // Returns 0 to n - 1, and 0 for n = 0, where n - 1 would wrap round to the largest size_t.
    size_t below(size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(g) : 0; }
};

const char alphabet[] = "_0123456789SZNEKVrPRMFAITLXJCDBOQtsiabcdefhjlmnvwxyzpqu";

// Applies one to four random edits to a randomly chosen pool entry. The length is read again at
// the start of each round, because the round before may have changed it, even to zero; edits that
// need a character to work on then do nothing.
std::string mutate(Rng &r, const std::vector<std::string> &pool) {
    std::string s = pool[r.below(pool.size())];
    int rounds = 1 + int(r.below(4));
    for (int k = 0; k < rounds; k++) {
        size_t n = s.size();
        switch (r.below(8)) {
        case 0: // replace a character
            // The - 1 leaves out the array's terminating NUL, so edits do not put one into a name
            // by themselves.
            if (n) s[r.below(n)] = alphabet[r.below(sizeof alphabet - 1)];
            break;
        case 1: // insert a character
            // Position n is allowed and means appending, which also makes this edit valid on an
            // empty string.
            s.insert(s.begin() + long(r.below(n + 1)), alphabet[r.below(sizeof alphabet - 1)]);
            break;
        case 2: // delete a run
            if (n) {
                size_t at = r.below(n);
                // erase stops at the end of the string, so a run longer than what remains is
                // harmless.
                s.erase(at, 1 + r.below(4));
            }
            break;
        case 3: // duplicate a run, for nesting and repetition
            if (n) {
                // The piece is at most 12 characters and is inserted up to 40 times, so one round
                // adds no more than 480.
                size_t at = r.below(n), len = 1 + r.below(std::min<size_t>(n - at, 12));
                std::string piece = s.substr(at, len);
                int times = 1 + int(r.below(40));
                std::string rep;
                for (int t = 0; t < times; t++) rep += piece;
                s.insert(at, rep);
            }
            break;
        case 4: // truncate
            s.resize(r.below(n + 1));
            break;
        case 5: { // splice with another name
            const std::string &o = pool[r.below(pool.size())];
            // Either cut may fall at the very end, so each half can be empty or a whole name.
            s = s.substr(0, r.below(n + 1)) + o.substr(r.below(o.size() + 1));
            break;
        }
        case 6: // change a number
            // Each digit has one chance in three of being picked, and the first one picked ends
            // the loop. A name can therefore pass through unchanged, also when the new digit
            // equals the old.
            for (size_t i = 0; i < n; i++)
                if (s[i] >= '0' && s[i] <= '9' && r.below(3) == 0) {
                    s[i] = char('0' + r.below(10));
                    break;
                }
            break;
        default: { // a back reference or substitution of some size
            bool sub = r.below(2) != 0;
            std::string ref(1, sub ? 'S' : 'J');
            // Gives S0_ to S39_ or J0J to J19J, so many of these refer past what a short name has
            // to offer.
            ref += std::to_string(r.below(sub ? 40 : 20));
            ref += sub ? '_' : 'J';
            s.insert(r.below(n + 1), ref);
            break;
        }
        }
        // Cutting after each round keeps repeated duplication from compounding. The 5000-level
        // pointer seed is also cut here when it is picked.
        if (s.size() > 4000) s.resize(4000);
    }
    return s;
}

int failures = 0;

// Counts each failure for the exit status but prints only the first 20.
void fail(const std::string &name, const char *what) {
    if (failures++ < 20) std::printf("FAIL %s: \"%s\"\n", what, name.c_str());
}

// Decodes one name under both schemes and in both forms, first with size_hint bytes, then again
// with the reported size if that overflowed. The buffer is shared between calls, so the text must
// be examined before the next run.
void check(const std::string &name, std::vector<char> &buf, size_t size_hint) {
    for (int scheme = 0; scheme < 2; scheme++) {
        decode_mangle_scheme = scheme;
        for (int decorate = 0; decorate < 2; decorate++) {
            // Size 0 is passed with a null buffer, so the pure size query is exercised as well.
            auto run = [&](size_t size, int &err, int &ovf, size_t &req) {
                if (decorate)
                    decode_to_decorid(name.c_str(), size ? buf.data() : nullptr, size, &err, &ovf, &req);
                else
                    decode_to_origid(name.c_str(), size ? buf.data() : nullptr, size, &err, &ovf, &req);
            };
            int err, ovf;
            size_t req;
            size_t size = std::min(size_hint, buf.size());
            run(size, err, ovf, req);
            // The limit is 131074 bytes, below main's 140000-byte buffer. With that buffer, a size
            // too large to retry has already been counted as a failure here.
            if (req > 65536 + 1 + 65537) fail(name, "required size beyond the cap");
            if (ovf) {
                if (!err) fail(name, "overflow without error");
                if (req > buf.size()) continue;
                int err2, ovf2;
                size_t req2;
                run(req, err2, ovf2, req2);
                // A compressed name needs its expansion room too, so allow one more round.
                if (ovf2 && req2 <= buf.size()) run(req2, err2, ovf2, req2);
                // ovf2 comes from the last retry made; it also stays set when the second size
                // would not fit the buffer.
                if (ovf2) fail(name, "retry with the reported size overflows");
            } else if (size && std::strlen(buf.data()) + 1 > req) {
                fail(name, "text longer than reported");
            } else if (size && !err && std::strlen(buf.data()) + 1 != req &&
                       std::strncmp(name.c_str(), "__CPR", 5) != 0) {
                fail(name, "size does not match the text");
            }
            const char *d = decode_id(name.c_str(), decorate);
            if (!d)
                fail(name, "decode_id returned null");
            else
                (void)std::strlen(d);
        }
    }
    // The loop above leaves the scheme at 1, so it is put back to 0 before the call below.
    decode_mangle_scheme = 0;
    int status;
    // With no buffer passed in, the result is heap storage that this function must free; free
    // accepts the null returned on failure.
    char *r = qdx_cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if ((status == 0) != (r != nullptr)) fail(name, "status and result disagree");
    std::free(r);
}

} // namespace

int main(int argc, char **argv) {
    long iterations = argc > 1 ? std::atol(argv[1]) : 20000;
    double seconds = argc > 2 ? std::atof(argv[2]) : 20.0;
    std::vector<std::string> pool(std::begin(builtin_seeds), std::end(builtin_seeds));
    for (int i = 3; i < argc; i++) {
        std::ifstream in(argv[i]);
        std::string line;
        // Empty lines and lines of 2000 characters or more are left out of the pool.
        while (std::getline(in, line))
            if (!line.empty() && line.size() < 2000) pool.push_back(line);
    }
    // Pathological shapes: deep nesting and doubling substitutions.
    pool.push_back("_Z1f" + std::string(5000, 'P') + "i");
    pool.push_back("_Z1f" + std::string(3000, 'N') + "1aE");
    std::string dbl = "_Z1f1A1BIS_S_E";
    // Each level names the one before it twice, so 24 levels multiply the text by 2^24, about 16
    // million, and drive the decoder into its size limit from a short name.
    for (int i = 0; i < 24; i++) append_level(dbl, i);
    pool.push_back(dbl);
    pool.push_back("f__F" + std::string(3000, 'P') + "i");
    pool.push_back("f__" + std::string(2000, 'Q') + "1A");

    std::vector<char> buf(140000);
    Rng r;
    if (const char *seed = std::getenv("FUZZ_SEED")) r.g.seed(unsigned(std::strtoul(seed, nullptr, 10)));
    auto start = std::chrono::steady_clock::now();
    long done = 0;
    // The pool entries are first checked unmodified with the full buffer. Neither the iteration
    // count nor the time limit applies to this pass.
    for (const auto &s : pool) check(s, buf, buf.size());
    for (; done < iterations; done++) {
        // The clock is read only every 256 names, so a run can go past the limit by up to that
        // many checks.
        if ((done & 255) == 0) {
            std::chrono::duration<double> el = std::chrono::steady_clock::now() - start;
            if (el.count() > seconds) break;
        }
        std::string s = mutate(r, pool);
        // About one name in four gets a buffer of 0 to 63 bytes, which exercises the overflow and
        // retry path and, at 0, the null buffer.
        size_t hint = r.below(4) == 0 ? r.below(64) : buf.size();
        check(s, buf, hint);
    }
    std::printf("%ld mutated names, %d failures\n", done, failures);
    return failures ? 1 : 0;
}
