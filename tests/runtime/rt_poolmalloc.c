/* PoolMalloc on the target. Linked with -Wl,--wrap=malloc so that the test sees, and can
 * fail, the module's calls of the C allocator. */
#include <stdlib.h>
#include <string.h>

#include "PoolMalloc.h"
#include "rt_test.h"

/* The four ids differ, so a check on rt_assertId or rt_raiseId tells which condition was reported. */
#define A_ZERO 0x101u
#define A_ALIGN 0x102u
#define A_FREE 0x103u
#define E_NOMEM 0x200u
#define MOD_ID 44

/* The tests switch assertions on and off here. They are compiled in but not permanently enabled,
   so this mask decides. */
static uint16_t runtimeMask;

const uint32_t qvz_runtime_PoolMalloc_A_zeroSize__C = A_ZERO;
const uint32_t qvz_runtime_PoolMalloc_A_align__C = A_ALIGN;
const uint32_t qvz_runtime_PoolMalloc_A_invalidTotalFreeSize__C = A_FREE;
const uint32_t qvz_runtime_PoolMalloc_E_noRTSMemory__C = E_NOMEM;
const qvz_ModuleId qvz_runtime_PoolMalloc_Module__id__C = MOD_ID;
const uint16_t qvz_runtime_PoolMalloc_Module__diagsIncluded__C = QVZ_DIAGS_ASSERT;
const uint16_t qvz_runtime_PoolMalloc_Module__diagsEnabled__C = 0;
const uint16_t *const qvz_runtime_PoolMalloc_Module__diagsMask__C = &runtimeMask;
/* The module starts with a budget of 1000 bytes, from which limited instances take their share. */
qvz_runtime_PoolMalloc_Module_State qvz_runtime_PoolMalloc_Module__state__V = {1000};

/* With --wrap=malloc the linker sends calls of malloc to __wrap_malloc and resolves __real_malloc
   to the C library's function. */
void *__real_malloc(size_t size);
void *__wrap_malloc(size_t size);

static int32_t mallocCalls;
static int failMalloc;
/* The last pointer that malloc returned. The tests compare it with the block handed out to find
   the header in front of it. */
static char *lastRaw;

void *__wrap_malloc(size_t size) {
    mallocCalls++;
    if (failMalloc) return lastRaw = NULL;
    return lastRaw = __real_malloc(size);
}

/* The object starts with junk sizes, so later checks show that init set them. It suits sizes
   within the module's budget, as it does not look for a raise. */
static qvz_runtime_PoolMalloc_Object make(uint32_t size) {
    qvz_runtime_PoolMalloc_Params prms = {{0, 0, 0, 0}, size};
    qvz_runtime_PoolMalloc_Object obj = {NULL, 0xDEAD, 0xBEEF};
    qvz_runtime_Error_Block eb;

    memset(&eb, 0, sizeof(eb));
    CHECK_INT(qvz_runtime_PoolMalloc_Instance_init__E(&obj, &prms, &eb), 0);
    return obj;
}

static void testBudgets(void) {
    qvz_runtime_PoolMalloc_Module_State *st = &qvz_runtime_PoolMalloc_Module__state__V;
    qvz_runtime_PoolMalloc_Params prms = {{0, 0, 0, 0}, 500};
    qvz_runtime_Error_Block eb;
    qvz_runtime_PoolMalloc_Object obj;

    /* 600 of the module's 1000 bytes move to the instance and leave 400. */
    obj = make(600);
    CHECK_INT(obj.totalSize, 600);
    CHECK_INT(obj.remainSize, 600);
    CHECK_INT(st->remainSize, 400);

    /* more than the module has left: an error on the caller's block, nothing set */
    rt_resetCounters();
    obj.totalSize = obj.remainSize = 0xDEAD;
    /* 500 is more than the 400 left. The function returns 0 as it does on success, so the sign of
       failure is the raise on the caller's block, and obj keeps its old values. */
    CHECK_INT(qvz_runtime_PoolMalloc_Instance_init__E(&obj, &prms, &eb), 0);
    CHECK_INT(rt_raiseCalls, 1);
    CHECK(rt_raiseBlock == &eb);
    CHECK_INT(rt_raiseMod, MOD_ID);
    CHECK(rt_raiseFile == NULL);
    CHECK_INT(rt_raiseId, E_NOMEM);
    CHECK_INT(rt_raiseArg[0], 0);
    CHECK_INT(rt_raiseArg[1], 0);
    CHECK_INT(obj.totalSize, 0xDEAD);
    CHECK_INT(st->remainSize, 400);

    /* An unlimited instance takes nothing from the module's budget. */
    obj = make(QVZ_POOLMALLOC_UNLIMITED);
    CHECK_INT(obj.totalSize, QVZ_POOLMALLOC_UNLIMITED);
    CHECK_INT(st->remainSize, 400);

    /* a zero size is reported when assertions run, and goes on */
    rt_resetCounters();
    runtimeMask = QVZ_DIAGS_ASSERT;
    obj = make(0);
    CHECK_INT(rt_assertCalls, 1);
    CHECK_INT(rt_assertId, A_ZERO);
    CHECK_INT(rt_assertMod, MOD_ID);
    CHECK_INT(obj.totalSize, 0);
    runtimeMask = 0;
    /* With the mask cleared, a zero size goes unreported and the assertion count stays at 1. */
    obj = make(0);
    CHECK_INT(rt_assertCalls, 1);
    CHECK_INT(rt_systemGateDepth, 0);
}

/* m is the platform's largest type alignment for the row, and charged is what the budget must
   lose. With a as the larger of align and m, the rows follow size + 8 + a - m: eight header bytes
   plus the worst padding. For {4, 16, 1} that is 1 + 8 + 16 - 4 = 21. */
typedef struct AllocCase {
    uint32_t m, align, size;
    uint32_t charged;
} AllocCase;

static void testAllocLayout(void) {
    static const AllocCase cases[] = {
        {8, 8, 100, 108}, {4, 4, 10, 18}, {4, 0, 10, 18}, {8, 64, 100, 164}, {4, 16, 1, 21},
    };
    qvz_runtime_PoolMalloc_Object obj;
    qvz_runtime_Memory_Stats stats;

    /* The module's budget is raised here, and the instances made by the later tests draw on it
       too. */
    qvz_runtime_PoolMalloc_Module__state__V.remainSize = 100000;
    obj = make(10000);

    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        const AllocCase *c = &cases[i];
        uint32_t before = obj.remainSize;
        char *block;
        uint32_t a = c->align > c->m ? c->align : c->m;

        /* The alignment is read at run time, so one build can play both a 4-byte and an 8-byte
           platform. */
        rt_maxTypeAlign = c->m;
        block = qvz_runtime_PoolMalloc_alloc__E(&obj, c->size, c->align, NULL);
        CHECK(block != NULL);
        CHECK_INT(before - obj.remainSize, c->charged);
        CHECK_INT((uintptr_t)block % a, 0);
        /* the header words: the distance back to the raw block, and the total in it */
        CHECK(block - ((uint32_t *)(void *)block)[-1] == lastRaw);
        CHECK_INT(*(uint32_t *)(void *)lastRaw, c->charged);
        CHECK(block + c->size <= lastRaw + c->charged);
        /* When the raw block is already aligned to 8, no padding is needed and the block follows
           the 8 header bytes directly. */
        if (c->m == 8 && c->align == 8 && ((uintptr_t)lastRaw & 7) == 0) CHECK(block == lastRaw + 8);
        /* Writing the whole block shows that the header lies outside it: free must still find the
           total there, as it is passed a size of 0. */
        memset(block, 0xA5, c->size);
        qvz_runtime_PoolMalloc_free__E(&obj, block, 0);
        CHECK_INT(obj.remainSize, before);
    }
    rt_maxTypeAlign = 8;

    /* freeing everything gives back exactly what was charged */
    void *p1 = qvz_runtime_PoolMalloc_alloc__E(&obj, 100, 8, NULL);
    void *p2 = qvz_runtime_PoolMalloc_alloc__E(&obj, 3, 0, NULL);
    /* Both blocks cost 8 bytes on top of their size: 108 and 11, together 119. */
    CHECK_INT(obj.remainSize, 10000 - 108 - 11);
    qvz_runtime_PoolMalloc_getStats__E(&obj, &stats);
    CHECK_INT(stats.totalSize, 10000);
    CHECK_INT(stats.totalFreeSize, 10000 - 119);
    CHECK_INT(stats.largestFreeSize, 0);
    qvz_runtime_PoolMalloc_free__E(&obj, p2, 3);
    qvz_runtime_PoolMalloc_free__E(&obj, p1, 100);
    CHECK_INT(obj.remainSize, obj.totalSize);
    CHECK_INT(qvz_runtime_PoolMalloc_isBlocking__E(&obj), 1);
    CHECK_INT(rt_systemGateDepth, 0);
}

static void testRefusals(void) {
    qvz_runtime_PoolMalloc_Object obj = make(200);
    qvz_runtime_PoolMalloc_Object unlimited = make(QVZ_POOLMALLOC_UNLIMITED);

    /* beyond the budget: null, the C allocator is not asked */
    mallocCalls = 0;
    /* 193 + 8 = 201 is one byte over the budget of 200, while 192 + 8 uses it up exactly. */
    CHECK(qvz_runtime_PoolMalloc_alloc__E(&obj, 193, 8, NULL) == NULL);
    CHECK_INT(mallocCalls, 0);
    CHECK_INT(obj.remainSize, 200);
    CHECK(qvz_runtime_PoolMalloc_alloc__E(&obj, 192, 8, NULL) != NULL);
    CHECK_INT(obj.remainSize, 0);

    /* a failing allocator: the charge is given back */
    failMalloc = 1;
    CHECK(qvz_runtime_PoolMalloc_alloc__E(&unlimited, 16, 8, NULL) == NULL);
    failMalloc = 0;
    CHECK_INT(unlimited.remainSize, QVZ_POOLMALLOC_UNLIMITED);

    /* a size whose total would wrap is refused, also by an unlimited instance */
    mallocCalls = 0;
    /* 0xFFFFFFF8 + 8 wraps to 0 in 32 bits, which would look like a tiny request. The next two
       cases wrap to 0 as well, one through a larger alignment and one on a 4-byte platform. */
    CHECK(qvz_runtime_PoolMalloc_alloc__E(&unlimited, 0xFFFFFFF8u, 8, NULL) == NULL);
    CHECK(qvz_runtime_PoolMalloc_alloc__E(&unlimited, 0xFFFFFFF0u, 0x10, NULL) == NULL);
    rt_maxTypeAlign = 4;
    CHECK(qvz_runtime_PoolMalloc_alloc__E(&unlimited, 0xFFFFFFF8u, 4, NULL) == NULL);
    rt_maxTypeAlign = 8;
    CHECK_INT(mallocCalls, 0);
    CHECK_INT(unlimited.remainSize, QVZ_POOLMALLOC_UNLIMITED);
    CHECK_INT(rt_systemGateDepth, 0);
}

static void testAssertions(void) {
    qvz_runtime_PoolMalloc_Object obj = make(1000);
    char *block;

    runtimeMask = QVZ_DIAGS_ASSERT;
    rt_resetCounters();
    /* 12 is not a power of two, so the alignment is reported. The allocation goes on and still
       returns a multiple of 12. */
    block = qvz_runtime_PoolMalloc_alloc__E(&obj, 10, 12, NULL);
    CHECK_INT(rt_assertCalls, 1);
    CHECK_INT(rt_assertId, A_ALIGN);
    CHECK(block != NULL);
    CHECK_INT((uintptr_t)block % 12, 0);
    qvz_runtime_PoolMalloc_free__E(&obj, block, 10);
    CHECK_INT(rt_assertCalls, 1);

    block = qvz_runtime_PoolMalloc_alloc__E(&obj, 0, 8, NULL);
    CHECK_INT(rt_assertCalls, 2);
    CHECK_INT(rt_assertId, A_ZERO);
    qvz_runtime_PoolMalloc_free__E(&obj, block, 0);

    /* a block whose header claims more than was charged overflows the budget */
    block = qvz_runtime_PoolMalloc_alloc__E(&obj, 10, 8, NULL);
    *(uint32_t *)(void *)lastRaw += 100;
    /* The block was charged 18 bytes, which left 982. Its header now says 118, and giving that
       back would make 1100, more than the total of 1000. */
    qvz_runtime_PoolMalloc_free__E(&obj, block, 10);
    CHECK_INT(rt_assertCalls, 3);
    CHECK_INT(rt_assertId, A_FREE);
    runtimeMask = 0;
}

/* The order matters: testBudgets needs the module's initial 1000 bytes, and testAssertions needs
   the larger budget that testAllocLayout sets. */
int main(void) {
    testBudgets();
    testAllocLayout();
    testRefusals();
    testAssertions();
    return rt_end();
}
