# The target test programs. Read by target/CMakeLists.txt (before any test folder) so that
# every test folder finds them through TARGET_PROGRAM_NAMES and target_program_info; see
# cmake/TargetPrograms.cmake. Expected outputs sit beside the sources.

add_target_program(hello SOURCES hello.c EXPECTED hello.expected)
add_target_program(args SOURCES args.c ARGS a bc -q EXPECTED args.expected)
add_target_program(fileio SOURCES fileio.c EXPECTED fileio.expected
    # qemu-arm's semihosting has no rename
    QEMU_EXPECTED fileio.qemu.expected)
add_target_program(getenv SOURCES getenv.c
    ENV "KIT_GETENV_VALUE=hello from the host" "KIT_GETENV_EMPTY="
    EXPECTED getenv.expected
    # a semihosted program sees no host environment
    QEMU_EXPECTED getenv.qemu.expected)
add_target_program(timeclock SOURCES timeclock.c EXPECTED timeclock.expected)
add_target_program(crunch SOURCES crunch.c EXPECTED crunch.expected)
# IT blocks holding rewritten instructions with -g labels inside (thumb2 wrapper).
add_target_program(itblocks SOURCES itblocks.c EXPECTED itblocks.expected)
add_target_program(nocio SOURCES nocio.c NO_CIO ENDS noexit EXPECTED nocio.expected)
add_target_program(endless SOURCES endless.c ENDS loop EXPECTED endless.expected)
add_target_program(undef SOURCES undef.c ENDS undef EXPECTED undef.expected)
add_target_program(fhello SOURCES fhello.c FREESTANDING ARGS one two
    VARIANTS ${TARGET_CORE_VARIANTS} ${TARGET_BE_VARIANTS} EXPECTED fhello.expected)
# The entry runs before _start to see .bss as the loader left it (one core is enough).
add_target_program(bssfill SOURCES bssfill.c VARIANTS arm9e NO_TWIN
    LDFLAGS -Wl,--entry=probe_entry EXPECTED bssfill.expected)
# Loader messages around the output: the C I/O errors are part of stdout with or without -q.
add_target_program(messages SOURCES messages.c VARIANTS arm9e NO_TWIN EXPECTED messages.expected)
add_target_program(userglobals SOURCES userglobals.c EXPECTED userglobals.expected)
add_target_program(chatter SOURCES chatter.c VARIANTS arm9e EXPECTED chatter.expected)
# 4 MiB of .rodata: loading stays linear in the section size.
add_target_program(bigdata SOURCES bigdata.c VARIANTS arm9e EXPECTED bigdata.expected)
# Counts its own calls, for the profiler's report: as built (-O2) and at -O0.
add_target_program(calltree SOURCES calltree.c EXPECTED calltree.expected)
add_target_program(calltree_o0 SOURCES calltree.c CFLAGS -O0 EXPECTED calltree.expected)
# A static function inlined at its direct calls and kept out of line (-O2 debug information
# as gcc writes it for optimised code).
add_target_program(inlined SOURCES inlined.c EXPECTED inlined.expected)
# C++: virtual calls, exceptions, std::string and std::vector, a static destructor at exit;
# as built (-O2) and at -O0.
add_target_program(cxxkit SOURCES cxxkit.cpp EXPECTED cxxkit.expected)
add_target_program(cxxkit_o0 SOURCES cxxkit.cpp CFLAGS -O0 VARIANTS arm7t arm9e EXPECTED cxxkit.expected)
# Programs that misbehave on purpose (checked by the e2e tests with their messages).
# Fresh 4 KiB pages one after another (also the page-touch benchmark).
add_target_program(pagetouch SOURCES pagetouch.c VARIANTS arm9e thumb2 NO_TWIN ARGS 2000
    EXPECTED pagetouch.expected)
add_target_program(deeprec SOURCES deeprec.c VARIANTS arm9e thumb2 NO_TWIN EXPECTED deeprec.expected)
add_target_program(selfmod SOURCES selfmod.c VARIANTS arm9e thumb2 NO_TWIN EXPECTED selfmod.expected)
# The loaders differ on a name without its zero byte: the e2e tests check each.
add_target_program(ciobad SOURCES ciobad.c VARIANTS arm9e NO_TWIN)
