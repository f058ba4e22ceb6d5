// Script-global overrides: the path syntax, the walk through structures,
// arrays, vectors and name references, pending changes and per-script answers.
#include "mods/script_globals.h"

#include "mods_fixture.h"

namespace {
using namespace mods_test;
namespace script = fsvelvetine::script;

// Queues overrides by path, builds matching globals in guest memory, then calls ApplyChanges as a
// global read would and inspects the guest words and log lines. Set and Scale only queue a change;
// a later read finds the global, walks the path's steps and writes the value. A change waits while
// its global does not exist and is dropped once it has been tried, whether it worked or not.
// Per-script overrides take another way: they rewrite the token being read, and ApplyChanges
// returns true. The queue is shared state, so the fixture resets it around each test.
class ScriptGlobals : public ::testing::Test {
 protected:
  void SetUp() override {
    script::ResetForTesting();
    rex::log::BeginCapture();
  }
  void TearDown() override {
    rex::log::EndCapture();
    script::ResetForTesting();
  }
  // Runs a global read with no reading script.
  bool Read(uint32_t reader = 0, uint32_t global = 0x1234u) {
    return script::ApplyChanges(g.base(), token, global, reader);
  }
  Guest g;
  // Allocated from g, so g has to be declared first. The hooks' token keeps its type byte at +1
  // and its value at +8.
  uint32_t token = g.Alloc(12);
};

TEST_F(ScriptGlobals, PathSyntaxTable) {
  using K = script::StepKind;
  // The second half of a step is a name key for kField, an index for kElement and 0 for the two
  // "every" kinds. An index is read up to the first character that is not a digit, so "[12x]"
  // gives 12 and "[x]" gives 0, while empty brackets are refused.
  struct Case {
    const char* text;
    bool ok;
    std::vector<std::pair<K, uint32_t>> steps;  // kind and key or index
  } cases[] = {
      {"whammy_cutoff", true, {}},
      {"a.b", true, {{K::kField, Key("b")}}},
      {"highway_normal[3]", true, {{K::kElement, 3}}},
      {"list[*]", true, {{K::kEveryElement, 0}}},
      {"difficulty_list_props.*.scroll_time", true, {{K::kEveryField, 0}, {K::kField, Key("scroll_time")}}},
      {"a[2].b[*]", true, {{K::kElement, 2}, {K::kField, Key("b")}, {K::kEveryElement, 0}}},
      {"a[x]", true, {{K::kElement, 0}}},
      {"a[12x]", true, {{K::kElement, 12}}},
      {"", false, {}},
      {"*", false, {}},
      {"a.", false, {}},
      {"a[3", false, {}},
      {"a[]", false, {}},
      {"a]", false, {}},
      {"a b", false, {}},
  };
  for (const Case& c : cases) {
    uint32_t root = 0;
    std::vector<script::PathStep> steps;
    bool ok = script::ParsePath(c.text, &root, &steps);
    ASSERT_EQ(ok, c.ok) << "'" << c.text << "'";
    if (!ok) continue;
    ASSERT_EQ(steps.size(), c.steps.size()) << c.text;
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].kind, c.steps[i].first) << c.text << " step " << i;
      // A step carries its operand in key or in index depending on its kind, so only the one that
      // counts is compared.
      uint32_t got = steps[i].kind == K::kField ? steps[i].key : steps[i].index;
      EXPECT_EQ(got, c.steps[i].second) << c.text << " step " << i;
    }
  }
  // Adding what is not a path logs once each and queues nothing.
  for (const char* bad : {"", "*", "a.", "a[3", "a[]", "a]", "a b"}) script::Set(bad, 1.0);
  EXPECT_TRUE(script::QueuedChangesForTesting().empty());
  EXPECT_FALSE(script::PathOverridesPending());
  EXPECT_EQ(CountLines("': not a path"), 7u);
  EXPECT_EQ(CountLines("[script globals] 'a b': not a path"), 1u);
}

TEST_F(ScriptGlobals, SetAndScaleRoundIntegersHalfAway) {
  uint32_t f = g.AddFloat("speed", 2.0f);
  uint32_t i = g.AddInt("count", 3);
  uint32_t n = g.AddInt("negative", -3);
  script::Set("speed", 0.25);
  // 3 x 1.5 = 4.5 becomes 5, and -3 x 0.5 = -1.5 becomes -2: halves move away from zero. Rounding
  // to even would give 4 for the first.
  script::Scale("count", 1.5);
  script::Scale("negative", 0.5);
  EXPECT_TRUE(script::PathOverridesPending());
  // False although three globals were just changed: path changes edit the globals themselves and
  // leave the read to be answered as usual.
  EXPECT_FALSE(Read());
  EXPECT_FLOAT_EQ(g.RF(f + 12), 0.25f);
  EXPECT_EQ(static_cast<int32_t>(g.R32(i + 12)), 5);
  EXPECT_EQ(static_cast<int32_t>(g.R32(n + 12)), -2);
  EXPECT_FALSE(script::PathOverridesPending());
  EXPECT_TRUE(rex::log::CapturedContains("[script globals] count: 3 -> 5"));
  // Applied once: a global the game rebuilds later keeps the game's value.
  g.W32(i + 12, 3);
  // The change was used up by the first read, so this one finds nothing to apply and the 3 stays.
  Read();
  EXPECT_EQ(g.R32(i + 12), 3u);
}

TEST_F(ScriptGlobals, EveryFieldThenFieldScalesEachStructure) {
  const uint32_t scroll = Key("scroll_time");
  uint32_t easy = g.Struct({{scroll, 2, FloatBits(1.0f)}, {Key("other"), 2, FloatBits(9.0f)}});
  uint32_t hard = g.Struct({{scroll, 2, FloatBits(2.0f)}});
  // The type 13 field between the two type 10 structures has no fields to enter; the walk has to
  // pass over it without logging an error.
  uint32_t props = g.Struct({{Key("easy"), 10, easy}, {Key("label"), 13, Key("x")}, {Key("hard"), 10, hard}});
  g.AddGlobal("difficulty_list_props", 10, props);
  script::Scale("difficulty_list_props.*.scroll_time", 1.2);
  Read();
  // Field cells: the first field of each structure holds scroll_time at +8.
  EXPECT_FLOAT_EQ(g.RF(g.R32(easy + 4) + 8), 1.2f);
  EXPECT_FLOAT_EQ(g.RF(g.R32(hard + 4) + 8), 2.4f);
  // Follows the chain by hand: +4 of the structure is its first field, +12 of a field is the next
  // one, and +8 holds the value.
  EXPECT_FLOAT_EQ(g.RF(g.R32(g.R32(easy + 4) + 12) + 8), 9.0f) << "other fields untouched";
  EXPECT_EQ(CountLines("[script globals] difficulty_list_props.*.scroll_time:"), 2u);
  EXPECT_EQ(CountLines("error"), 0u);
}

TEST_F(ScriptGlobals, ElementsVectorsAndErrors) {
  // Three elements sit in a separate block whose address is at +8, whereas the single element of
  // the next array is stored at +8 itself. Treating one as the other would write through a value
  // as if it were an address.
  uint32_t three = g.Array(2, {FloatBits(1), FloatBits(2), FloatBits(3)});
  uint32_t one = g.Array(1, {7});
  uint32_t vec = g.Alloc(16);
  g.WF(vec + 4, 1.0f);
  g.WF(vec + 8, 2.0f);
  g.AddGlobal("three", 12, three);
  g.AddGlobal("one", 12, one);
  g.AddGlobal("vec", 5, vec);
  g.AddGlobal("name", 13, Key("x"));
  g.AddInt("plain", 1);
  script::Set("three[1]", 20.0);
  script::Set("three[5]", 1.0);
  script::Set("one[0]", 9.0);
  script::Set("vec[1]", 5.0);
  script::Set("vec[2]", 5.0);
  script::Set("name", 1.0);
  script::Set("plain.field", 1.0);
  // Elements 0 and 2 are reached by no other change in this test, so the 4 found in them comes
  // from this one.
  script::Set("three[*]", 4.0);
  Read();
  EXPECT_FLOAT_EQ(g.RF(g.R32(three + 8) + 0), 4.0f);
  EXPECT_FLOAT_EQ(g.RF(g.R32(three + 8) + 8), 4.0f);
  EXPECT_EQ(g.R32(one + 8), 9u) << "a one-element array holds its element at +8";
  EXPECT_FLOAT_EQ(g.RF(vec + 8), 5.0f);
  EXPECT_TRUE(rex::log::CapturedContains("[script globals] three[5]: no element 5 (a type 12 of 3)"));
  EXPECT_TRUE(rex::log::CapturedContains("[script globals] vec[2]: no component 2 of a vector"));
  EXPECT_TRUE(rex::log::CapturedContains("[script globals] name: a type 13, left as it is"));
  // A value of the wrong type logs twice: once for the cause and once because the whole path
  // changed nothing.
  EXPECT_TRUE(rex::log::CapturedContains("[script globals] name: nothing changed"));
  EXPECT_TRUE(rex::log::CapturedContains("[script globals] plain.field: a field of a type 1"));
  EXPECT_FALSE(script::PathOverridesPending()) << "failed changes are dropped, not retried";
}

TEST_F(ScriptGlobals, PendingUntilTheGlobalExistsAndThroughReferences) {
  script::Set("late", 3.0);
  script::Set("alias", 8.0);
  // The guest starts without a symbol table, so the changes cannot be looked up yet and have to
  // stay queued.
  Read();
  EXPECT_TRUE(script::PathOverridesPending()) << "no table yet";
  g.Table();
  Read();
  EXPECT_TRUE(script::PathOverridesPending()) << "table but no global";
  uint32_t late = g.AddInt("late", 1);
  uint32_t target = g.AddInt("target", 1);
  // Type 26 holds the key of another global. The write lands in that global's entry.
  g.AddGlobal("alias", 26, Key("target"));
  Read();
  EXPECT_EQ(g.R32(late + 12), 3u);
  EXPECT_EQ(g.R32(target + 12), 8u) << "a name reference stands for the global it names";
  EXPECT_FALSE(script::PathOverridesPending());
}

TEST_F(ScriptGlobals, DamagedPointersNeverWriteOffTarget) {
  // A structure whose first field points past the end of guest memory, an
  // array whose block wraps, and a vector at address 0: nothing is written.
  uint32_t broken_struct = g.Alloc(8);
  // A field takes 16 bytes, so one starting here would run past the end of the 4 GiB space.
  g.W32(broken_struct + 4, 0xFFFFFFF8u);
  uint32_t wrapping = g.Alloc(12);
  g.W8(wrapping + 2, 1);
  g.W32(wrapping + 4, 3);
  g.W32(wrapping + 8, 0xFFFFFFFCu);  // element 1 wraps to 0
  g.AddGlobal("s", 10, broken_struct);
  g.AddGlobal("arr", 12, wrapping);
  g.AddGlobal("v", 6, 0);
  script::Set("s.x", 1.0);
  script::Set("arr[1]", 77.0);
  script::Set("v[0]", 1.0);
  Read();
  // Address 0 is where the wrapped arr[1] would land (0xFFFFFFFC + 4), and address 4 is where
  // component 0 of a vector at address 0 would.
  EXPECT_EQ(g.R32(0), 0u);
  EXPECT_EQ(g.R32(4), 0u);
  EXPECT_TRUE(rex::log::CapturedContains("[script globals] s.x: field not found"));
  EXPECT_TRUE(rex::log::CapturedContains("[script globals] arr[1]: nothing changed"));
}

TEST_F(ScriptGlobals, PerScriptOverrides) {
  g.AddGlobal("highwayvisible", 13, Key("on"));
  script::SetKeyForScript("create_highway_prepass", "highwayvisible", "off");
  // No global called "lives" is added to the table; the answer comes from the override alone.
  script::SetIntForScript("other_script", "lives", -4);
  EXPECT_TRUE(script::HasScriptOverrides());
  const uint32_t global = Key("highwayvisible");
  // 0x8D is type 13 with the 0x80 flag set. A key answer keeps that flag and replaces only the
  // value.
  g.W8(token + 1, 0x8D);
  g.W32(token + 8, global);
  EXPECT_FALSE(script::ApplyChanges(g.base(), token, global, 0)) << "no reading script";
  EXPECT_FALSE(script::ApplyChanges(g.base(), token, global, Key("someone_else")));
  EXPECT_EQ(g.R8(token + 1), 0x8D);
  EXPECT_TRUE(script::ApplyChanges(g.base(), token, global, Key("create_highway_prepass")));
  EXPECT_EQ(g.R8(token + 1), 0x8D) << "flag kept, type 13";
  EXPECT_EQ(g.R32(token + 8), Key("off"));
  // Type 26 without the flag; the integer answer turns it into type 1, again without the flag.
  g.W8(token + 1, 0x1A);
  EXPECT_TRUE(script::ApplyChanges(g.base(), token, Key("lives"), Key("other_script")));
  EXPECT_EQ(g.R8(token + 1), 0x01);
  EXPECT_EQ(static_cast<int32_t>(g.R32(token + 8)), -4);
}

}  // namespace
