/*
 * Exercises the option registry, a program-wide table of named integer values, through parsing,
 * direct setting and lookup. parse joins a prefix and a list item into a key such as debug:a, and
 * debug_level, is_disabled and find read the same table back. The table outlives a test, so the
 * fixture resets its values first; registered names must survive that reset, since the two
 * DEBUG_OPTION objects are built before the tests run.
 */
#include "option_registry.h"
#include "test_support.h"

namespace {

class OptionRegistryTest : public ObjmodelTest {
protected:
    void SetUp() override {
        ObjmodelTest::SetUp();
        OPTION_REGISTRY::reset_values();
    }
};

TEST_F(OptionRegistryTest, ParseSetsValuesUnderThePrefix) {
    // A bare name gets 1, an empty value 0, and a leading 0x or 0 selects hex or octal: 0x10 is 16
    // and 010 is 8.
    OPTION_REGISTRY::parse("debug", "a,b=0x10,c=,d=010");
    EXPECT_EQ(OPTION_REGISTRY::debug_level("a"), 1);
    EXPECT_EQ(OPTION_REGISTRY::debug_level("b"), 16);
    EXPECT_EQ(OPTION_REGISTRY::debug_level("c"), 0);
    // debug_level gives 0 for an absent name too, so find is what shows that c= made an entry.
    EXPECT_NE(OPTION_REGISTRY::find("debug:c"), nullptr);
    EXPECT_EQ(OPTION_REGISTRY::debug_level("d"), 8);
    OPTION_REGISTRY::parse("debug", "x,,y");
    ASSERT_NE(OPTION_REGISTRY::find("debug:"), nullptr);
    EXPECT_EQ(OPTION_REGISTRY::find("debug:")->value, 1);
    OPTION_REGISTRY::parse("disable", "z");
    EXPECT_TRUE(OPTION_REGISTRY::is_disabled("z"));
    EXPECT_FALSE(OPTION_REGISTRY::is_disabled("never"));
    EXPECT_EQ(OPTION_REGISTRY::debug_level("never"), 0);
}

TEST_F(OptionRegistryTest, EntriesStaySortedAndUpdatable) {
    OPTION_REGISTRY::set("debug:z", 1);
    OPTION_REGISTRY::set("debug:a", 2);
    OPTION_REGISTRY::set("debug:m", 3);
    OPTION_REGISTRY::set("debug:z", 4);
    // Pointers are compared, so entries must lie in memory in name order, whatever the order of
    // the set calls.
    EXPECT_LT(OPTION_REGISTRY::find("debug:a"), OPTION_REGISTRY::find("debug:m"));
    EXPECT_LT(OPTION_REGISTRY::find("debug:m"), OPTION_REGISTRY::find("debug:z"));
    EXPECT_EQ(OPTION_REGISTRY::find("debug:z")->value, 4);
    for (int i = 0; i < 250; i++) OPTION_REGISTRY::set(("debug:n" + std::to_string(i)).c_str(), i);
    EXPECT_EQ(OPTION_REGISTRY::find("debug:n249")->value, 249);
    EXPECT_EQ(OPTION_REGISTRY::find("debug:a")->value, 2);
}

TEST_F(OptionRegistryTest, OverlongNamesAreCutNotOverrun) {
    std::string name(2000, 'q');
    OPTION_REGISTRY::parse("debug", (name + "=5").c_str());
    EXPECT_EQ(OPTION_REGISTRY::debug_level(name.c_str()), 5);
    // A key keeps 511 characters: 6 for the prefix and 505 of the name.
    std::string cut = "debug:" + name.substr(0, 511 - 6);
    ASSERT_NE(OPTION_REGISTRY::find(cut.c_str()), nullptr);
}

DEBUG_OPTION first_option("debug:shared_name_test");
DEBUG_OPTION second_option("debug:shared_name_test");

TEST_F(OptionRegistryTest, DebugOptionsShareRegisteredNames) {
    EXPECT_EQ(first_option.name(), second_option.name());
    EXPECT_TRUE(OPTION_REGISTRY::is_registered("debug:shared_name_test"));
    EXPECT_FALSE(first_option.enabled());
    second_option.set(3);
    EXPECT_EQ(first_option.value(), 3);
    EXPECT_TRUE(first_option.enabled());
    std::string out = capture(stdout, [] { OPTION_REGISTRY::list(); });
    EXPECT_EQ(out.rfind("Registered options are:\n", 0), 0u);
    size_t at = out.find("--debug:shared_name_test\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(out.find("--debug:shared_name_test\n", at + 1), std::string::npos);
}

} // namespace
