// The label of the step a procedure is in: its failure text quotes it, so labels are output.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/text.h"

namespace quorvel {

// Each step first names its label with at(); a handler reads label() for the failure's text.
template <typename Label>
class BasicStepLabel {
 public:
  BasicStepLabel() = default;
  explicit BasicStepLabel(Label first) : label_(std::move(first)) {}

  void at(Label label) { label_ = std::move(label); }
  const Label& label() const noexcept { return label_; }

 private:
  Label label_{};
};

// Steps numbered as the check, the poll and the dialog's load number them.
using StepLabel = BasicStepLabel<int32_t>;
// Steps named by text, as the interface listings name theirs ("set-up, Community", "rows").
using StepPlace = BasicStepLabel<Text>;

}  // namespace quorvel
