// Planted: a record defined here and again, with other members, in second.h.
#pragma once
#include <string>
namespace lumora::planted {
struct Record {
  std::string method;
};
namespace {
struct Local {};  // file-local: never a clash
}  // namespace
}  // namespace lumora::planted
