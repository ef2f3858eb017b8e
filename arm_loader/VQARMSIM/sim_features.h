// Core features and instruction-set names: what the chosen core has, as named flags.
#ifndef VQARMSIM_SIM_FEATURES_H
#define VQARMSIM_SIM_FEATURES_H

#include <bitset>
#include <map>
#include <string>

// ---------------------------------------------------------------------------------------------
// Features.

enum feature_t {
    // Negative, so it lies outside the bitset; isFeature answers false for it through its f >= 0
    // test.
    FEATURE_NONE = -1,
    DSP_FEATURE = 0,
    archv5_FEATURE = 1,
    archv5_and_higher_FEATURE = 2,
    archv5_and_lower_FEATURE = 3,
    archv6_FEATURE = 4,
    archv6_and_higher_FEATURE = 5,
    archv6_and_lower_FEATURE = 6,
    archv6_t2_FEATURE = 7,
    arm_FEATURE = 8,
    arm7_FEATURE = 9,
    arm9t_FEATURE = 10,
    be32_FEATURE = 11,
    media_FEATURE = 12,
    thumb_FEATURE = 13,
    // Sizes feature_set_t, so it must stay one above the highest index: 14 gives valid bits 0 to
    // 13.
    FEATURE_COUNT = 14
};
typedef std::map<std::string, feature_t> feature_map_t;
typedef std::bitset<FEATURE_COUNT> feature_set_t;
extern feature_map_t feature_map;
extern feature_set_t feature_set;

void initFeatureMap();
feature_t findFeature(const std::string &name);
// The range check has to come before test(), because std::bitset::test throws std::out_of_range
// for a bad position. FEATURE_NONE (-1) and FEATURE_COUNT (14) therefore both yield false, and &&
// stops before the bitset is touched.
inline bool isFeature(feature_t f) { return f >= 0 && f < FEATURE_COUNT && feature_set.test(f); }
bool isFeature(const std::string &name);
void setFeature(feature_t f);
void setFeature(const std::string &name);
void unsetFeature(feature_t f);
void unsetFeature(const std::string &name);
void clearFeatures();
void updateFeatures();

enum isa_t { ISA_NONE = -1, arm_ISA = 0 };
typedef std::map<std::string, isa_t> isa_map_t;
extern isa_map_t isa_map;
void initISAMap();
isa_t findISA(const std::string &name);
void setISA(isa_t isa);
void setISA(const std::string &name);

#endif
