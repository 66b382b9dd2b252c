// The name generator for parameterised tests whose cases carry a short name
// of their own (letters, digits and underscores, unique in their list): the
// test is listed under that name instead of its index.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace fwtest {

struct CaseName {
  template <class C>
  std::string operator()(const testing::TestParamInfo<C>& info) const {
    return info.param.Name;
  }
};

}  // namespace fwtest
