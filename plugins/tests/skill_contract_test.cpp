#include "plugins/skill_contract.h"

#include <gtest/gtest.h>

namespace halvo::plugins {
namespace {
TEST(SkillContractTest, Builds) {}
}  // namespace
}  // namespace halvo::plugins
