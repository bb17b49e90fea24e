/*
 * Stub intercepts with fixed answers are registered for one type, and both the combined result and
 * the number of calls to each stub are checked. In these cases callIntercepts returns the first
 * non-zero answer.
 */
#include <gtest/gtest.h>

#include <vector>

#include "download/engine/DownloadGlobalData.h"

namespace {

class Answering : public IDleIntercept {
 public:
  explicit Answering(int32_t answer) : answer_(answer) {}
  int32_t execute(InterceptType, void*, uint32_t) override {
    ++calls;
    return answer_;
  }
  int calls = 0;

 private:
  int32_t answer_;
};

TEST(DLEInterceptTest, ASegmentOneInterceptRejectsStaysRejected) {
  // Every intercept is asked in order; an earlier "not valid" is not undone
  // by a later one answering 0, and -5 ends the dispatch.
  struct Case {
    std::vector<int32_t> answers;
    int32_t result;
    std::vector<int> calls;
  };
  const std::vector<Case> cases = {
      {{}, 0, {}},
      {{0, 0}, 0, {1, 1}},
      {{1, 0}, 1, {1, 1}},
      {{0, 3}, 3, {1, 1}},
      {{-5, 0}, -5, {1, 0}},
      {{2, -5, 0}, 2, {1, 1, 0}},
  };
  // With 2, -5, 0 the result stays 2, yet the -5 still keeps the third intercept from being asked.
  for (const Case& c : cases) {
    DownloadGlobalData data;
    std::vector<std::unique_ptr<Answering>> intercepts;
    for (int32_t answer : c.answers) {
      intercepts.push_back(std::make_unique<Answering>(answer));
      // The registered pointer stays valid while the vector grows, because only the unique_ptr
      // moves, not the object.
      data.addDLEIntercept(IDleIntercept::INTERCEPT_VALIDATE_SEGMENT, intercepts.back().get());
    }
    EXPECT_EQ(data.callIntercepts(IDleIntercept::INTERCEPT_VALIDATE_SEGMENT, nullptr, 0), c.result)
        << c.answers.size() << " intercepts";
    for (size_t i = 0; i < intercepts.size(); ++i) EXPECT_EQ(intercepts[i]->calls, c.calls[i]);
  }
}

}  // namespace
