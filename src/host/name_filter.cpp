// The expressions of --include and --exclude over PCRE2.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "host/name_filter.h"

#include <pcre2.h>

#include <stdexcept>

namespace quorvel::host {
namespace {

// Enough for any expression an administrator writes against a port's name, and a bound on the
// ones that backtrack without end.
constexpr uint32_t kMatchLimit = 100000;

std::string pcreMessage(int code) {
  PCRE2_UCHAR text[256];
  const int n = pcre2_get_error_message(code, text, sizeof text);
  return n < 0 ? "error " + std::to_string(code) : std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(n));
}

}  // namespace

struct NameExpression::Compiled {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  ~Compiled() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

NameExpression::NameExpression(const std::string& pattern) : pattern_(pattern), compiled_(std::make_unique<Compiled>()) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // UTF: names are UTF-8 text; NO_UTF_CHECK is not set, so that a pattern's own bytes are checked.
  compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                                  &error, &offset, nullptr);
  if (compiled_->code == nullptr)
    throw std::invalid_argument(pcreMessage(error) + " at offset " + std::to_string(offset));
  compiled_->context = pcre2_match_context_create(nullptr);
  if (compiled_->context == nullptr) throw std::bad_alloc();
  pcre2_set_match_limit(compiled_->context, kMatchLimit);
  pcre2_set_depth_limit(compiled_->context, kMatchLimit);
}

NameExpression::~NameExpression() = default;
NameExpression::NameExpression(NameExpression&&) noexcept = default;
NameExpression& NameExpression::operator=(NameExpression&&) noexcept = default;

NameExpression::Match NameExpression::matches(const std::string& text) const {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(compiled_->code, nullptr), &pcre2_match_data_free);
  if (!data) throw std::bad_alloc();
  const int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                             data.get(), compiled_->context);
  if (rc >= 0) return Match::Yes;
  if (rc == PCRE2_ERROR_NOMATCH) return Match::No;
  // The match limit, the depth limit, or text that is no UTF-8: never a silent choice.
  return Match::LimitHit;
}

NameSelection::Verdict NameSelection::select(const std::vector<std::string>& names) const {
  Verdict verdict;
  const auto any = [&](const std::vector<NameExpression>& expressions, const char* option) -> std::optional<bool> {
    for (const NameExpression& e : expressions) {
      for (const std::string& name : names) {
        const NameExpression::Match m = e.matches(name);
        if (m == NameExpression::Match::LimitHit) {
          verdict.limitHit = std::string(option) + " '" + e.pattern() + "'";
          return std::nullopt;
        }
        if (m == NameExpression::Match::Yes) return true;
      }
    }
    return false;
  };
  if (!includes.empty()) {
    const std::optional<bool> included = any(includes, "--include");
    if (!included) return verdict;
    if (!*included) return verdict;
  }
  const std::optional<bool> excluded = any(excludes, "--exclude");
  if (!excluded) return verdict;
  verdict.selected = !*excluded;
  return verdict;
}

}  // namespace quorvel::host
