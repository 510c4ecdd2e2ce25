// --include and --exclude: Perl-compatible expressions (PCRE2) that choose ports by their names.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::host {

// One compiled expression, case-sensitive unless it says (?i), matched against UTF-8 text with a
// limit on the matcher's work, so that no expression holds a check for long.
class NameExpression {
 public:
  // Throws std::invalid_argument with PCRE2's reason and the offset when it does not compile.
  explicit NameExpression(const std::string& pattern);
  ~NameExpression();
  NameExpression(NameExpression&&) noexcept;
  NameExpression& operator=(NameExpression&&) noexcept;
  NameExpression(const NameExpression&) = delete;
  NameExpression& operator=(const NameExpression&) = delete;

  enum class Match { Yes, No, LimitHit };
  Match matches(const std::string& text) const;

  const std::string& pattern() const { return pattern_; }

 private:
  struct Compiled;
  std::string pattern_;
  std::unique_ptr<Compiled> compiled_;
};

// The ports --include and --exclude select: those that match some --include (or all when none is
// given) and no --exclude, against any of their names (ifName, ifDescr, ifAlias).
struct NameSelection {
  std::vector<NameExpression> includes;
  std::vector<NameExpression> excludes;

  bool empty() const { return includes.empty() && excludes.empty(); }

  struct Verdict {
    bool selected = false;
    std::optional<std::string> limitHit;  // the option whose expression hit the limit ("--include 'x'")
  };
  Verdict select(const std::vector<std::string>& names) const;
};

}  // namespace quorvel::host
