// Planted: the same name as first.h's record, another layout.
#pragma once
#include <string>
#include <vector>
namespace lumora::planted {
struct Record {
  std::string method;
  std::vector<std::string> parts;
};
struct Outer {
  struct Local {};  // nested: not a namespace-scope name
};
// "struct Record {" in a comment or a string is no definition.
inline const char* kText = "struct Record {";
namespace {
struct Local {};
}  // namespace
}  // namespace lumora::planted
