#include "commands.hpp"

#include <gtest/gtest.h>

#include <set>

#include "tdw/json.hpp"

#include "support/temp_dir.hpp"

namespace tdw::commands {
namespace {

class FakeApp final : public app::Handle {
 public:
  FakeApp() : runtime_(1, 1) {
    auto log = logs::open_log(dir_.path());
    EXPECT_TRUE(log);
    state_ = app::new_state(dir_.path(), std::move(*log), "0.2.0-89");
  }
  app::AppState& state() override { return *state_; }
  runtime::Runtime& runtime() override { return runtime_; }
  void show_main_window() override { ++shown; }
  void emit(std::string_view, std::string) override {}
  Result<void> open_url(std::string_view url) override {
    opened.emplace_back(url);
    return {};
  }
  void notify(std::string, std::string) override {}
  void exit(int) override {}

  int shown = 0;
  std::vector<std::string> opened;

 private:
  test::TempDir dir_;
  std::unique_ptr<app::AppState> state_;
  runtime::Runtime runtime_;
};

std::optional<Answer> call(FakeApp& app, std::string_view name, std::string args) {
  std::optional<Answer> got;
  const bool known = dispatch(app, name, std::move(args), [&](Answer a) { got = std::move(a); });
  EXPECT_EQ(known, got.has_value() || false) << name;
  return got;
}

TEST(CommandTable, HoldsThirtyUniqueNamesTenOfThemInline) {
  std::set<std::string_view> names;
  int inline_count = 0;
  for (const auto& e : table()) {
    names.insert(e.name);
    inline_count += e.mode == Mode::inline_;
  }
  EXPECT_EQ(names.size(), 30u);
  EXPECT_EQ(table().size(), 30u);
  EXPECT_EQ(inline_count, 10);
}

TEST(Dispatch, UnknownAndNotYetBuiltNamesAreNotFound) {
  FakeApp app;
  for (std::string_view name : {"Status", "fly", "show_window ", "", "checkout"}) {
    bool answered = false;
    EXPECT_FALSE(dispatch(app, name, "{}", [&](Answer) { answered = true; })) << name;
    EXPECT_FALSE(answered);
  }
  EXPECT_EQ(not_found("Status"), "Command Status not found");
}

TEST(Dispatch, ReadsPageArgumentsStrictly) {
  FakeApp app;
  struct Case {
    std::string_view name;
    std::string args;
    bool ok;
    std::string text;  // exact answer, or a part of it for reader messages
  } cases[] = {
      {"logs_tail", "{}", false,
       "invalid args `lines` for command `logs_tail`: command logs_tail missing required key lines"},
      {"logs_tail", "[1]", false,
       "invalid args `lines` for command `logs_tail`: command logs_tail missing required key lines"},
      {"logs_tail", R"({"lines":-1})", false, "invalid args `lines` for command `logs_tail`: invalid"},
      {"logs_tail", R"({"lines":2.5})", false, "invalid args `lines` for command `logs_tail`: invalid"},
      {"open_url", R"({"url":null})", false, "invalid args `url` for command `open_url`: invalid type"},
      {"open_url", R"({"url":"ftp://x"})", false, "not a web address: ftp://x"},
      {"open_url", R"({"url":"HTTPS://x"})", false, "not a web address: HTTPS://x"},
      {"open_url", R"({"url":"http://","extra":1})", true, "null"},
      {"show_window", "null", true, "null"},
      {"show_window", R"({"anything":[1,2]})", true, "null"},
  };
  for (const auto& c : cases) {
    auto got = call(app, c.name, c.args);
    ASSERT_TRUE(got) << c.name << " " << c.args;
    EXPECT_EQ(got->ok, c.ok) << c.name << " " << c.args;
    EXPECT_TRUE(got->text.starts_with(c.text)) << c.args << " → " << got->text;
  }
  EXPECT_EQ(app.shown, 2);
  EXPECT_EQ(app.opened, std::vector<std::string>{"http://"});
}

TEST(Dispatch, LogsTailClampsItsCount) {
  FakeApp app;
  for (int i = 0; i < 2100; ++i) logs::info(*app.state().log, "line " + std::to_string(i));
  struct Case {
    std::string args;
    std::size_t lines;
  } cases[] = {{R"({"lines":0})", 1}, {R"({"lines":3})", 3}, {R"({"lines":5000})", 2000}};
  for (const auto& c : cases) {
    auto got = call(app, "logs_tail", c.args);
    ASSERT_TRUE(got && got->ok) << c.args;
    auto lines = json::read<std::vector<std::string>>(got->text);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), c.lines) << c.args;
    EXPECT_TRUE(lines->back().ends_with("INFO  line 2099"));
  }
}

}  // namespace
}  // namespace tdw::commands
