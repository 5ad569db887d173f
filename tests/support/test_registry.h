// A host-side IICF registry for tests: GetInterfaceId answers from a table of names
// (-1 for any other name, or a function when one is given) and counts every question;
// the other slots do nothing.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "component/interfaces.h"

namespace nqtest {

class TestRegistry final : public nqRefCounted<TestRegistry, IICF> {
 public:
  TestRegistry() = default;
  explicit TestRegistry(std::map<std::string, InterfaceId> table) : answers(std::move(table)) {}
  explicit TestRegistry(std::function<InterfaceId(const std::string&)> answer)
      : answerFn_(std::move(answer)) {}

  std::map<std::string, InterfaceId> answers;
  std::map<std::string, int> askedByName;
  int asked = 0;

  InterfaceId GetInterfaceId(const char* name) override {
    ++asked;
    ++askedByName[name];
    if (answerFn_) return answerFn_(name);
    auto it = answers.find(name);
    return it == answers.end() ? kNoInterfaceId : it->second;
  }
  IInterface* CreateInstance(const char*, const char*, int32_t) override { return nullptr; }
  int32_t RegisterClass(const ClassInfo*) override { return 0; }
  int32_t RegisterObject(IInterface*, const char*) override { return 1; }
  IInterface* QueryObject(InterfaceId, int32_t) override { return nullptr; }
  IInterface* GetObject(const char*) override { return nullptr; }

 private:
  std::function<InterfaceId(const std::string&)> answerFn_;
};

}  // namespace nqtest
