#pragma once
// Cases of a parameterised test that carry a `name`: the name is the generated test's name
// and what a failure prints for the case, rather than a dump of the case's bytes.
#include <concepts>
#include <ostream>
#include <string>

template <typename Case>
concept NamedCase = std::convertible_to<decltype(Case::name), std::string>;

template <NamedCase Case> void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// GoogleTest looks for a printer beside the case's type, and the test files keep their cases
// in their unnamed namespace, which is also this one.
namespace
{
using ::PrintTo;
} // namespace

// The last argument of INSTANTIATE_TEST_SUITE_P for such cases.
inline constexpr auto CaseName = [](const auto& info) { return std::string(info.param.name); };
