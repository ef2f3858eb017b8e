// The option reader: program words, sections, command files, option values and refusals.
#include "kestrel_test_util.h"
#include "options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// What one reading allocated stays reachable across the state reset of the next one.
void keep_reachable() {
    // Pointers in static storage stay reachable until the process exits. Null pointers are
    // skipped, and once all 16384 slots are taken further ones are dropped instead of written past
    // the end.
    static const void *held[1 << 14];
    static std::size_t count;
    auto push_back = [](const void *p) {
        if (p && count < std::size(held)) held[count++] = p;
    };
    for (const void *p :
         {static_cast<const void *>(global.prog_file), static_cast<const void *>(global.target_argv),
          static_cast<const void *>(global.entry_name), static_cast<const void *>(global.out_prefix),
          static_cast<const void *>(global.l1p_cache), static_cast<const void *>(global.l1d_cache),
          static_cast<const void *>(global.l2_cache), static_cast<const void *>(global.exec_file)})
        push_back(p);
    for (cache_st *c : global.l2_mode_caches) push_back(c);
    // The strings are allocated separately from the array that points to them, so each is recorded
    // as well as the array itself.
    for (u32 k = 0; k < global.target_argc; ++k) push_back(global.target_argv[k]);
    for (const hook_list_t *l :
         {&global.start_prof_hooks, &global.stop_prof_hooks, &global.start_pc_trace_hooks,
          &global.stop_pc_trace_hooks, &global.start_stats_hooks, &global.exit_hooks})
        for (u32 k = 0; k < l->count; ++k) push_back(l->rec[k].name);
}

// Reads the words as a fresh command line and leaves the result in the global state. The order
// counts: the old pointers are recorded before the reset wipes them, and the defaults are set
// after the reset and before the reading, so nothing carries over from an earlier call.
u32 parse(std::vector<std::string> words) {
    keep_reachable();
    ktest::reset_state();
    option_defaults();
    words.insert(words.begin(), "kestrel");
    // Owns the characters that argv points to, so option values that still refer to them stay
    // valid after the return. The next call replaces the strings, so a test must check its results
    // before it parses again.
    static std::vector<std::string> keep;
    keep = words;
    std::vector<char *> argv;
    for (auto &w : keep) argv.push_back(w.data());
    // Ends the array with a null pointer as main's argv does; the count passed below leaves it
    // out.
    argv.push_back(nullptr);
    return parse_args(static_cast<int>(keep.size()), argv.data(), 1, 0);
}

TEST(Options, ProgramWordsEndTheOptions) {
    // The first word that is not an option names the program. Everything after it goes to the
    // target, even a word that looks like an option, so the second -q ends up in target_argv.
    parse({"-q", "prog.out", "-q", "b"});
    EXPECT_EQ(global.quiet, 1u);
    EXPECT_STREQ(global.prog_file, "prog.out");
    ASSERT_EQ(global.target_argc, 3u);
    EXPECT_STREQ(global.target_argv[1], "-q");
    EXPECT_EQ(global.target_argv[3], nullptr);
    // With their ending zeros the three strings take 9, 3 and 2 bytes. Five 4-byte words come on
    // top, two more than there are arguments, which makes 34.
    EXPECT_EQ(global.args_needed, 4u * 5 + 9 + 3 + 2);

    // With -exec the program is named by the option, and it still counts as the first target
    // argument: p.out and x make 2.
    parse({"-exec", "p.out", "x"});
    EXPECT_STREQ(global.prog_file, "p.out");
    EXPECT_EQ(global.target_argc, 2u);
}

TEST(Options, SecondProcStopsReading) {
    // The first -proc is passed over and the second ends the reading. So -fast is stored, while
    // -noerror and the program name after the second are never looked at.
    parse({"-q", "-proc", "-fast", "-proc", "-noerror", "p.out"});
    EXPECT_EQ(global.quiet, 1u);
    EXPECT_EQ(global.fast, 1u);
    EXPECT_EQ(global.noerror, 0u);
    EXPECT_EQ(global.prog_file, nullptr);
}

TEST(Options, CommandFilesActAsInlineWords) {
    // The inner file is named by the outer one, so its settings arrive only if command files nest.
    // Together the two also cover a carriage return, a newline and a tab as separators between
    // words.
    ktest::temp_file inner("-icache 16K 32 1\r\n-prof\n");
    ktest::temp_file outer("-fast\t-cmd_file " + inner.path + "\n");
    parse({"-cmd_file", outer.path, "p.out", "a"});
    ASSERT_NE(global.l1p_cache, nullptr);
    EXPECT_EQ(global.l1p_cache->size, 16384u);
    EXPECT_EQ(global.l1p_cache->block_size, 32u);
    EXPECT_EQ(global.prof_enabled, 1u);
    EXPECT_EQ(global.fast, 1u);
    // Reading goes on with the outer command line after both files are used up, so the program and
    // its argument are still found.
    EXPECT_STREQ(global.prog_file, "p.out");
    EXPECT_EQ(global.target_argc, 2u);

    // Two "-proc" inside the file end the whole reading.
    ktest::temp_file procs("-proc -q -proc -fast\n");
    parse({"-cmd_file", procs.path, "-noerror", "p.out"});
    EXPECT_EQ(global.quiet, 1u);
    EXPECT_EQ(global.fast, 0u);
    EXPECT_EQ(global.noerror, 0u);
    EXPECT_EQ(global.prog_file, nullptr);
}

TEST(Options, Values) {
    // A bare size counts in units of 1024 here: 4 gives 4096, the same scale as an explicit 2k,
    // which gives 2048.
    parse({"-load_alloc", "4"});
    EXPECT_EQ(global.read_mode, 4u);
    EXPECT_EQ(global.alloc_size, 4096u);
    parse({"-store_alloc", "2k"});
    EXPECT_EQ(global.write_mode, 4u);
    EXPECT_EQ(global.alloc_size, 2048u);
    parse({"-mem_prof", "ref,rmissrate"});
    // Each event name sets its own bit: ref is bit 0 and rmissrate bit 7, so the mask is 1 + 128 =
    // 129.
    EXPECT_EQ(global.mem_prof_mask, 129u);
    // A second -mem_prof replaces the first instead of adding to it, so only the bit of read is
    // left.
    parse({"-mem_prof", "l2miss", "-mem_prof", "read"});
    EXPECT_EQ(global.mem_prof_mask, 2u);
    parse({"-entry_pt", "0x1000"});
    EXPECT_EQ(global.entry_override, 0x1000u);
    // A word that does not start with a digit is taken as a symbol name. The numeric override then
    // stays at all ones, which stands for no address given.
    parse({"-entry_pt", "main"});
    EXPECT_STREQ(global.entry_name, "main");
    EXPECT_EQ(global.entry_override, 0xFFFFFFFFu);
    parse({"-mode", "user", "p.out"});
    EXPECT_EQ(global.exec_mode, 1u);
    // An unknown mode is not refused. The word is still consumed as the option's value and the
    // mode stays 0, so p.out is found as the program.
    parse({"-mode", "other", "p.out"});
    EXPECT_EQ(global.exec_mode, 0u);
    EXPECT_STREQ(global.prog_file, "p.out");
    // Sizes up to the cache bound, in any base.
    parse({"-l2cache3", "64M", "0x80", "04", "-mem_limit", "0x1000k"});
    EXPECT_EQ(global.l2_mode_caches[3]->size, 64u << 20);
    EXPECT_EQ(global.l2_mode_caches[3]->block_size, 128u);
    EXPECT_EQ(global.l2_mode_caches[3]->assoc, 4u);
    EXPECT_EQ(global.mem_limit, 4096u * 1024);
    // Eight banks give an index mask of 7, and a 16-bit bank is 2 bytes wide, so its log2 is 1.
    // The data stall option sets the read and write stalls and leaves the program stall at 0,
    // while the busy option sets all three fields, 3 * 7 = 21.
    parse({"-mem8x16", "-l2dstall", "5", "-l2busy", "7", "-sim_cache_size", "1M"});
    EXPECT_EQ(global.bank_index_mask, 7u);
    EXPECT_EQ(global.bank_width_log2, 1u);
    EXPECT_EQ(global.l2_rstall, 5u);
    EXPECT_EQ(global.l2_wstall, 5u);
    EXPECT_EQ(global.l2_pstall, 0u);
    EXPECT_EQ(global.l2_pbusy + global.l2_rbusy + global.l2_wbusy, 21u);
    EXPECT_EQ(global.decode_request, 1048576u);
}

TEST(Options, InstructionSetOptions) {
    // One -mv option sets several fields together. Because parse begins again from the defaults,
    // no value checked here can be left over from the option tried before it.
    parse({"-mvdzvb"});
    EXPECT_EQ(global.isa_override, 0x11u);
    EXPECT_EQ(global.dzvb_rev2, 1u);
    EXPECT_EQ(global.umc_mode, 1u);
    parse({"-mvdzvb:test"});
    EXPECT_EQ(global.dzvb_rev2, 1u);
    parse({"-mvvarzo"});
    EXPECT_EQ(global.dzvb_rev2, 0u); // revision 2 only when asked for
    EXPECT_EQ(global.umc_mode, 2u);
    EXPECT_EQ(global.pcache_kind, 2u);
    parse({"-mvdzvf:test"});
    EXPECT_EQ(global.isa_override, 0x8004u);
    EXPECT_EQ(global.umc_mode, 0u);
    parse({"p.out"});
    EXPECT_EQ(global.umc_mode, 1u); // only the -mv options change it
}

// Each row stores what its option names, and only that.
TEST(Options, SettingsOfTheirRows) {
    // One option and one field it must set. The same words may appear in several rows to check
    // several fields.
    struct setting {
        std::vector<std::string> words;
        // Points into global or opts. Both stay at the same address while parse resets their
        // contents, so a pointer taken when the table is built still reads the new value.
        const u32 *field;
        u32 value;
    };
    // clang-format off
    const setting cases[] = {
        {{"-mem_warn"},                      &global.write_mode,          2},
        {{"-mem_trap"},                      &global.read_mode,           3},
        {{"-store_trap"},                    &global.read_mode,           2},
        {{"-mode", "user", "-super"},        &global.exec_mode,           0},
        {{"-mvlumen"},                       &global.pmc_dmc_on,          1},
        {{"-mvlumen"},                       &global.dmc_mode,            1},
        {{"-mvvarzo"},                       &global.pmc_dmc_on,          0},
        {{"-mvheron"},                       &global.isa_override,   0x4031},
        {{"-mvheron"},                       &global.umc_mode,            1},
        {{"-conflict_sections"},             &global.conflict_by_section, 1},
        {{"-conflict_graph"},                &global.conflict_by_section, 0},
        {{"-conflict_graph"},                &opts.discover_calls,        1},
        {{"-discover_calls"},                &global.func_profiling,      1},
        {{"-time_prof", "250"},              &global.time_prof_on,        1},
        {{"-pc_trace"},                      &opts.pc_trace_file,         1},
        {{"-stop_pc_trace", "f"},            &opts.pc_trace_file,         1},
        {{"-stop_prof", "f"},                &global.prof_enabled,        1},
        {{"-stop_prof", "f"},                &global.prof_counting,       0},
        {{"-path_prof", "3"},                &opts.path_mask,             7},
        {{"-path_prof", "3"},                &global.prof_counting,       1},
        {{"-l2pbusy", "6"},                  &global.l2_pbusy,            6},
        {{"-l2pbusy", "6"},                  &global.l2_rbusy,            0},
        {{"-max_prefetch", "4"},             &global.max_prefetch,        4},
        {{"-l2latency", "255"},              &global.l2_latency,        255},
        {{"-mem_prof", "write"},             &opts.mem_prof,              1},
    };
    // clang-format on
    for (const setting &c : cases) {
        parse(c.words);
        EXPECT_EQ(*c.field, c.value) << c.words[0];
    }
    parse({"-time_prof", "250"});
    // The interval is a floating-point field and so cannot be a row of the table above, whose
    // fields are u32.
    EXPECT_EQ(global.time_prof_interval, 250.0);

    // The one refusal on standard output.
    const auto r = ktest::run_child([] { parse({"-wb_drain", "0"}); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "-wb_drain must specify a number >= 1\n");
    const auto p = ktest::run_child([] { parse({"-max_pmc_requests", "0"}); });
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.err, "-max_pmc_requests must be > 0\n");
}

TEST(Options, HookRecords) {
    // The count after a hook's place is optional: func has the trigger count 3, while 0x40 has
    // none and keeps 0. A place written as a number is stored in addr, a symbol in name.
    parse({"-start_prof", "func", "3", "-exit_sim", "0x40", "-prof"});
    ASSERT_EQ(global.start_prof_hooks.count, 1u);
    EXPECT_EQ(global.start_prof_hooks.rec[0].trigger, 3u);
    EXPECT_STREQ(global.start_prof_hooks.rec[0].name, "func");
    EXPECT_EQ(global.exit_hooks.rec[0].addr, 0x40u);
    EXPECT_EQ(global.exit_hooks.rec[0].trigger, 0u);
    EXPECT_EQ(global.prof_counting, 1u);

    // The word after func is an option, so it must not be taken as the count. The trigger stays 0
    // and -prof still takes effect.
    parse({"-start_prof", "func", "-prof"});
    EXPECT_EQ(global.start_prof_hooks.rec[0].trigger, 0u);
    EXPECT_EQ(global.prof_counting, 1u);
}

TEST(Options, CacheOptions) {
    // The numbered option fills the slot for mode 3 alone and leaves l2_cache null. The word with
    // two colons adds an SRAM range to that cache.
    parse({"-l2cache3", "64K", "128", "4", "0x800000:16K:2", "-dcache", "0", "8", "8", "nwa", "nc"});
    EXPECT_EQ(global.l2_cache, nullptr);
    ASSERT_NE(global.l2_mode_caches[3], nullptr);
    EXPECT_EQ(global.l2_mode_caches[3]->size, 65536u);
    EXPECT_EQ(global.l2_mode_caches[3]->sram_count, 1u);
    ASSERT_NE(global.l1d_cache, nullptr);
    // The block size given was 8, but a cache of size 0 does not keep it and stores 4.
    EXPECT_EQ(global.l1d_cache->block_size, 4u);
    EXPECT_EQ(global.l1d_cache->write_allocate, 0u);
    EXPECT_EQ(opts.dcache_state, 2u);
    // The period is written as a middle value and a spread, 100 and 10. A random base ranges over
    // the whole cache, 4K = 4096, and the final random makes the run length 8 a range too.
    parse({"-icache", "4K", "32", "2", "-invalidate", "icache", "100+-10", "random", "8", "random"});
    const cache_st *c = global.l1p_cache;
    EXPECT_EQ(c->inv_period, 100u);
    EXPECT_EQ(c->inv_period_range, 10u);
    EXPECT_EQ(c->inv_base_range, 4096u);
    EXPECT_EQ(c->inv_run_range, 8u);
    EXPECT_EQ(c->inv_next, 1.0);
}

struct refusal {
    std::vector<std::string> words;
    int status;
    // The start of the expected standard error, not all of it: some refusals print the list of
    // options after their message.
    const char *text;
};

TEST(Options, Refusals) {
    // A file that really exists, so the serial port rows are refused for their port number, period
    // or prefix and not because the file cannot be opened.
    ktest::temp_file sink("");
    // clang-format off
    const refusal cases[] = {
        {{"-l2cache8", "64K", "128", "4"}, 1, "Unknown option -l2cache8\noptions:"},
        {{"-bogus", "x.out"}, 1, "Unknown option -bogus\n"},
        {{"-h"}, 1, "Unknown option -h\noptions:"},
        {{"-entry_pt", "12ab"}, 255, "Error in -entry_pt address\n"},
        {{"-stop_pc_trace", "1x"}, 255, "Error in -stop_pc_trace address\n"},
        {{"-start_stats", "f", "2z"}, 255, "Error in -start_stats count\n"},
        {{"-exit_sim"}, 255, "Missing argument for -exit_sim\n"},
        {{"-prefix"}, 255, "Missing argument for -prefix\n"},
        {{"-cpu_id", "1"}, 1, "Error in argument count for -cpu_id\n"},
        {{"-spl_delay", "5"}, 255, "Illegal spl_delay value, must be 3 or 4\n"},
        {{"-cmd_file", "/nonexistent/cmd"}, 255, "Couldn't open cmd file /nonexistent/cmd\n"},
        {{"-icache", "4K", "0", "1"}, 1, "Error in -icache option, illegal cache geometry\n"},
        {{"-dcache", "4K", "32", "0", "wa"}, 1, "Error in -dcache option, illegal cache geometry\n"},
        {{"-l2cache", "4K", "1024", "8"}, 1, "Error in -l2cache option, illegal cache geometry\n"},
        {{"-dcache", "4K", "32", "1", "x"}, 1, "Invalid write-allocate x for -dcache (wa or nwa)\n"},
        {{"-icache", "4K", "32", "1", "0x10:4q"}, 1, "Error in -icache option, illegal base:size specifier\n"},
        {{"-imiss_penalty", "3"}, 1, "Error in -imiss_penalty option, -icache must be specified first\n"},
        {{"-l2miss_penalty", "3"}, 1, "Error in -l2miss_penalty option, -l2cache/-l2cacheN must be specified first\n"},
        {{"-invalidate", "icache", "1", "1", "1", "1"}, 255, "-invalidate must occur after the cache options\n"},
        {{"-icache", "4K", "32", "1", "-invalidate", "l2", "1", "1", "1", "1"}, 255,
         "Illegal cache specification in -invalidate (should be icache or dcache)\n"},
        {{"-icache", "0", "32", "1", "-invalidate", "icache", "1", "1", "1", "1"}, 255,
         "-invalidate: the icache has size 0\n"},
        {{"-icache", "4K", "32", "1", "-invalidate", "icache", "1", "1", "1", "random"}, 255,
         "-invalidate: runs of icache can only be 0 lines long\n"},
        {{"-kordex3", "i=" + sink.path, "10"}, 255, "Illegal -kordexN option"},
        {{"-kordex0", "i=" + sink.path, "0"}, 255, "Illegal -kordexN option"},
        {{"-kordex1", "x=" + sink.path, "4"}, 255, "Illegal -kordexN option"},
        {{"-mem_prof", "ref,bogus"}, 1, "Illegal memory profiling event (bogus)\n"},
        {{"-path_prof", "32"}, 1, "Error: path profiles must have 0 < depth < 32\n"},
        {{"-max_prefetch", "5"}, 1, "-max_prefetch must be > 0 and <= 4\n"},
        {{"-l2latency", "256"}, 255, "-l2latency must be less than 256 cycles\n"},
        {{"-alloc", "0x100", "4x"}, 255, "Error in -alloc argument\n"},
        {{"-call_size", "big", "32"}, 255, "Error in -call_size argument\n"},
        {{"-profile_start"}, 1, "-profile_start has been changed to -start_prof\n"},
        // Values that are no whole number, negative, past 32 bits or, for a cache, past 64 MiB.
        {{"-icache", "abc", "32", "1"}, 1, "invalid value abc for -icache\n"},
        {{"-icache", "-1", "32", "1"}, 1, "invalid value -1 for -icache\n"},
        {{"-icache", "4K", "32x", "1"}, 1, "invalid value 32x for -icache\n"},
        {{"-dcache", "-1", "64", "2", "wa"}, 1, "invalid value -1 for -dcache\n"},
        {{"-l2cache", "-5", "128", "4"}, 1, "invalid value -5 for -l2cache\n"},
        {{"-l2cache2", "65M", "128", "4"}, 1, "invalid value 65M for -l2cache2\n"},
        {{"-icache", "4K", "32", "0x4000001"}, 1, "invalid value 0x4000001 for -icache\n"},
        {{"-time_prof", "abc"}, 1, "invalid value abc for -time_prof\n"},
        {{"-sim_cache_size", "abc"}, 1, "invalid value abc for -sim_cache_size\n"},
        {{"-mem_limit", "abc"}, 1, "invalid value abc for -mem_limit\n"},
        {{"-mem_limit", "4096M"}, 1, "invalid value 4096M for -mem_limit\n"},
        {{"-path_limit", "-1"}, 1, "invalid value -1 for -path_limit\n"},
        {{"-wb_size", "4294967296"}, 1, "invalid value 4294967296 for -wb_size\n"},
        {{"-spl_delay", "x"}, 1, "invalid value x for -spl_delay\n"},
        {{"-l2_power_down", "1K", "4", "-2", "1"}, 1, "invalid value -2 for -l2_power_down\n"},
        {{"-icache", "4K", "32", "1", "-imiss_penalty", "0x"}, 1, "invalid value 0x for -imiss_penalty\n"},
        {{"-icache", "4K", "32", "1", "-invalidate", "icache", "100+-x", "random", "8", "random"}, 1,
         "invalid value 100+-x for -invalidate\n"},
        {{"-kordex0", "i=" + sink.path, "ten"}, 1, "invalid value ten for -kordex0\n"},
    };
    // clang-format on
    for (const refusal &c : cases) {
        // A refusal ends the process, so each row is parsed in a child. The parent's own state
        // stays as it was.
        const auto r = ktest::run_child([&] { parse(c.words); });
        EXPECT_EQ(r.status, c.status) << c.words[0] << r.err;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. Text printed ahead of the refusal would make it fail.
        EXPECT_EQ(r.err.rfind(c.text, 0), 0u) << c.words[0] << ": " << r.err;
    }
    // A full hook list refuses the next record.
    const auto r = ktest::run_child([] {
        std::vector<std::string> w;
        // The loop includes HOOK_LIST_MAX itself and so asks for one record more than the list can
        // hold. The last one must be refused.
        for (u32 k = 0; k <= HOOK_LIST_MAX; ++k) w.insert(w.end(), {"-clear_stats", "16"});
        parse(w);
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Too many clear_stats hooks\n");
}

TEST(Options, WarningsLetReadingGoOn) {
    const auto r = ktest::run_child([] {
        parse({"-cpu_id", "7x", "3", "-old_encoding", "-sim_stdout", "/nonexistent/out", "p.out"});
        // Three results are told apart by status: 9 when the values were stored, 8 when reading
        // finished with wrong values, and 1 or 255 when an option was refused. The 7 of 7x is kept
        // in spite of the message about it.
        std::exit(global.cpu_id_option == 7 && global.cpu_rev_option == 3 && global.prog_file ? 9 : 8);
    });
    EXPECT_EQ(r.status, 9);
    // Three messages share the error output, so each is searched for on its own, with no demand on
    // their order.
    EXPECT_NE(r.err.find("Error in -cpu_id option, first parameter (7x) must be number\n"),
              std::string::npos);
    EXPECT_NE(r.err.find("Warning: -old_encoding no longer accepted\n"), std::string::npos);
    EXPECT_NE(r.err.find("-sim_stdout: couldn't open file /nonexistent/out\n"), std::string::npos);
}

TEST(Options, BirchVariantsNeedFourWayL2) {
    // The variant is named before the cache it depends on. The number of ways is checked in
    // check_options, after all words have been read, so the order of the two options does not
    // matter.
    const auto bad = ktest::run_child([] {
        parse({"-birch_l2_lru_bug", "-l2cache", "64K", "128", "2"});
        check_options();
    });
    EXPECT_EQ(bad.status, 1);
    const auto good = ktest::run_child([] {
        parse({"-birch_l2_sram_bug", "-l2cache", "64K", "128", "4"});
        check_options();
        // Reached only if check_options returns. The status 7 differs from the 1 of the refusal
        // above and from the 0 of a plain exit.
        std::exit(7);
    });
    EXPECT_EQ(good.status, 7);
}

} // namespace
