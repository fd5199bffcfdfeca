// The logical key vocabulary: its stored names and the ones bindings write.
#include "gui/shortcuts/keys.h"

#include <set>

#include <gtest/gtest.h>

namespace quillmar::shortcuts {
namespace {

// Keys are made by casting 0 to kKeyCount - 1, so the enumerators must run from zero without gaps.
// A name shared by two keys fails twice: the set refuses it, and reading it back can give only one
// of them.
TEST(KeysTest, EveryCanonicalNameIsDistinctAndReadsBack) {
  EXPECT_EQ(kKeyCount, 117u);
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    const Key key = static_cast<Key>(i);
    EXPECT_TRUE(names.insert(key_name(key)).second) << key_name(key);
    EXPECT_EQ(key_from_name(key_name(key)), key) << key_name(key);
  }
}

// Names match exactly, so "down" is refused; single letters are the exception, as "a" gives A. The
// written forms "ArrowUp" and "[" are not stored names either.
TEST(KeysTest, NameLookup) {
  struct Case {
    std::string_view name;
    std::optional<Key> key;
  } cases[] = {
      {"Down", Key::Down},   {"0", Key::Num0},      {"9", Key::Num9},         {"F35", Key::F35},
      {"a", Key::A},         {"z", Key::Z},         {"IntlBackslash", Key::IntlBackslash},
      {"down", std::nullopt}, {"ArrowUp", std::nullopt}, {"[", std::nullopt}, {"F36", std::nullopt},
      {"", std::nullopt},    {"Foo", std::nullopt}, {"AB", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(key_from_name(c.name), c.key) << c.name;
}

// Arrows and square brackets are written differently from their stored names, while a letter stays
// as it is.
TEST(KeysTest, WrittenNamesAndModifierKeys) {
  EXPECT_EQ(written_key_name(Key::Up), "ArrowUp");
  EXPECT_EQ(written_key_name(Key::Down), "ArrowDown");
  EXPECT_EQ(written_key_name(Key::Left), "ArrowLeft");
  EXPECT_EQ(written_key_name(Key::Right), "ArrowRight");
  EXPECT_EQ(written_key_name(Key::OpenBracket), "[");
  EXPECT_EQ(written_key_name(Key::CloseBracket), "]");
  EXPECT_EQ(written_key_name(Key::F), "F");
  // Counting over the whole enum also catches a key wrongly taken for a modifier; eight are the
  // left and right Shift, Control, Alt and Super.
  std::size_t modifiers = 0;
  for (std::size_t i = 0; i < kKeyCount; ++i) modifiers += is_modifier_key(static_cast<Key>(i)) ? 1 : 0;
  EXPECT_EQ(modifiers, 8u);
  EXPECT_TRUE(is_modifier_key(Key::ShiftLeft));
  EXPECT_TRUE(is_modifier_key(Key::SuperRight));
  EXPECT_FALSE(is_modifier_key(Key::IntlBackslash));
}

}  // namespace
}  // namespace quillmar::shortcuts
