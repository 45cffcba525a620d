/*
 * Plays short stories of inputs to a NoteLife and compares the actions it answers with, put into
 * words. The steps of a story share one life, so each answer depends on what came before: whether
 * a note shows, where the keyboard is, and whether a page exists to tell texts to. Time passes
 * only as the TimeUp event, so nothing waits.
 */
#include "pages/note_life.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quelmar::pages {
namespace {

using E = NoteEvent;

// What the toolkit is asked to do, in words: "draw", "hide", "timer N ms",
// "focus note", "focus page", "tell <text>".
std::string said(const NoteActions& actions) {
  // The words come in this fixed order whatever the toolkit does first, and expected texts must
  // follow it.
  std::vector<std::string> words;
  if (actions.draw) words.push_back("draw");
  if (actions.hide) words.push_back("hide");
  // A zero timer means none was asked for and adds no word.
  if (actions.timer.count()) words.push_back("timer " + std::to_string(actions.timer.count()) + " ms");
  if (actions.focus_note) words.push_back("focus note");
  if (actions.focus_page) words.push_back("focus page");
  for (const auto& text : actions.announce) words.push_back("tell " + text);
  std::string out;
  // The separator goes before every word but the first, so an answer without actions is the empty
  // string.
  for (const auto& word : words) out += (out.empty() ? "" : ", ") + word;
  return out;
}

using Input = std::function<NoteActions(NoteLife&)>;

struct Step {
  Input input;
  std::string expected;
};

// The text and flag are captured by value because the step runs long after this call has returned.
// The flag says whether the keyboard is in the note shown at that moment.
Input show(std::string text, bool keyboard_in_note = false) {
  return [=](NoteLife& life) { return life.show(text, keyboard_in_note); };
}
Input tell(std::string text) {
  return [=](NoteLife& life) { return life.tell(text); };
}
Input on(E event, bool keyboard_in_note = false) {
  return [=](NoteLife& life) { return life.on(event, keyboard_in_note); };
}

TEST(NoteLife, EachNoteAndTextIsShownToldAndGivesTheKeyboardBack) {
  struct Case {
    const char* story;
    std::vector<Step> steps;
  };
  // Leaves out the telling, because a note shown while its page is on its way is drawn at once but
  // told only when the page exists.
  const std::string drawn = "draw, timer 10000 ms";
  const std::vector<Case> cases = {
      {"a note is shown and told at once, and goes by itself after ten seconds",
       {{show("Saved"), drawn + ", tell Saved"}, {on(E::TimeUp), "hide"}}},
      {"the keyboard in it keeps it, looked at again until the keyboard has left",
       {{show("Saved"), drawn + ", tell Saved"}, {on(E::TimeUp, true), "timer 1000 ms"},
        {on(E::TimeUp, true), "timer 1000 ms"}, {on(E::TimeUp, false), "hide"}}},
      {"closed from the keyboard (or a click on its button): the keyboard goes back into the page",
       {{show("Saved"), drawn + ", tell Saved"}, {on(E::Closed, true), "hide, focus page"},
        {on(E::TimeUp), ""}, {on(E::Closed, true), ""}}},
      {"closed while the keyboard is elsewhere: it stays where it is",
       {{show("Saved"), drawn + ", tell Saved"}, {on(E::Closed, false), "hide"}}},
      {"one at a time: a new note replaces the one shown and keeps the keyboard the user had in it",
       {{show("A"), drawn + ", tell A"}, {show("B", true), drawn + ", focus note, tell B"},
        {show("C", false), drawn + ", tell C"}, {on(E::TimeUp), "hide"}}},
      {"Tab from the page reaches a note that shows, and Tab from the note goes back into the page",
       {{on(E::PageTabbedOut), ""}, {show("Saved"), drawn + ", tell Saved"}, {on(E::PageTabbedOut), "focus note"},
        {on(E::NoteTabbedOut, true), "focus page"}, {on(E::Closed, false), "hide"}, {on(E::PageTabbedOut), ""}}},
      {"texts meant for a page on its way, and notes shown meanwhile, are told once it exists, in order",
       {{on(E::PageOnItsWay), ""}, {tell("Engine stopped"), ""}, {show("Saved"), drawn},
        {on(E::PageExists), "tell Engine stopped, tell Saved"}, {tell("Again"), "tell Again"}}},
      {"a text for a page another one replaced is dropped with it; a note's text still is told",
       {{on(E::PageOnItsWay), ""}, {tell("Engine stopped"), ""}, {show("Saved"), drawn}, {on(E::PageOnItsWay), ""},
        {tell("Engine stopped"), ""}, {on(E::PageExists), "tell Saved, tell Engine stopped"},
        {on(E::PageExists), ""}}},
  };
  for (const auto& c : cases) {
    // Each story starts with no note showing and nothing waiting to be told.
    NoteLife life;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      // Steps are counted from 1 in the message. In the last story the second PageOnItsWay drops
      // the first "Engine stopped" but not "Saved", so PageExists tells "Saved" and then the one
      // "Engine stopped" given afterwards.
      EXPECT_EQ(said(c.steps[i].input(life)), c.steps[i].expected) << c.story << ", step " << i + 1;
    }
  }
}

}  // namespace
}  // namespace quelmar::pages
