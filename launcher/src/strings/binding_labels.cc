// The binding label sets in the five languages. Rows, inputs, glyphs,
// colours and which rows carry a hint are the same in every language; only
// titles, labels and hints are translated (and the whammy key-cap).
#include "launcher/binding_labels.h"

#include "launcher/strings.h"

namespace launcher {
namespace {

// Packed with red in the top byte, then green, then blue: kRed has 0xD9 as its red part. The five
// named colours mark the fret rows, kPlain the others.
constexpr uint32_t kGreen = 0x3FAE5F, kRed = 0xD9443A, kYellow = 0xE8C547, kBlue = 0x3E82D6, kOrange = 0xEB8A35,
                   kPlain = 0x2A2A30;

// The words one language puts into the sets.
struct Words {
  // The language constants below fill these members by position. As all are `const char*`, two
  // swapped strings still compile and show up as wrong labels, and a string left off the end
  // becomes a null pointer. A new member therefore needs its text at the same place in all five
  // constants.
  const char* whammy_glyph;
  // Keyboard.
  const char* kb_frets_title;
  const char* green_select;
  const char* red_back;
  const char* yellow;
  const char* blue;
  const char* orange;
  const char* kb_whammy_title;
  const char* whammy;
  const char* right_stick;
  const char* menus;
  const char* menu_up;
  const char* dpad_up;
  const char* menu_down;
  const char* dpad_down;
  // Guitar.
  const char* gt_frets_title;
  const char* green;
  const char* red;
  const char* gt_strum_title;
  const char* strum_up;
  const char* strum_down;
  // Controller.
  const char* pad_frets_title;
  const char* orange_select;
  const char* pad_whammy_title;
  const char* pad_menus_title;
  const char* menu_up_fc;
  const char* menu_down_fc;
  const char* back;
};

// \xC2\xB7 is the UTF-8 form of the middle dot. The space after it also ends the hex escape, which
// would otherwise take in a following letter from a to f.
constexpr Words kEnglish = {
    "WHAM",
    "Keyboard \xC2\xB7 Frets (a press plays the note)",
    "Green fret \xC2\xB7 Select",
    "Red fret \xC2\xB7 Back",
    "Yellow fret",
    "Blue fret",
    "Orange fret",
    "Keyboard \xC2\xB7 Whammy and Flarecharge",
    "Whammy bar",
    "Right stick",
    "Menus",
    "Menu up",
    "D-pad up",
    "Menu down",
    "D-pad down",
    "Guitar \xC2\xB7 Frets",
    "Green fret",
    "Red fret",
    "Guitar \xC2\xB7 Strum and effects",
    "Strum up",
    "Strum down",
    "Controller \xC2\xB7 Frets (a press plays the note)",
    "Orange fret \xC2\xB7 Select",
    "Controller \xC2\xB7 Whammy and Flarecharge",
    "Menus (the D-pad is Flarecharge in a song)",
    "Menu up \xC2\xB7 Flarecharge",
    "Menu down \xC2\xB7 Flarecharge",
    "Back",
};

// Umlauts stand here as plain characters next to the escaped dots, so the source has to be stored
// and compiled as UTF-8 for both to come out in the same encoding.
constexpr Words kGerman = {
    "WHAM",
    "Tastatur \xC2\xB7 Bünde (ein Druck spielt die Note)",
    "Grüner Bund \xC2\xB7 Auswählen",
    "Roter Bund \xC2\xB7 Zurück",
    "Gelber Bund",
    "Blauer Bund",
    "Oranger Bund",
    "Tastatur \xC2\xB7 Whammy und Flarecharge",
    "Whammy-Hebel",
    "Rechter Stick",
    "Menüs",
    "Menü hoch",
    "Steuerkreuz hoch",
    "Menü runter",
    "Steuerkreuz runter",
    "Gitarre \xC2\xB7 Bünde",
    "Grüner Bund",
    "Roter Bund",
    "Gitarre \xC2\xB7 Anschlag und Effekte",
    "Anschlag hoch",
    "Anschlag runter",
    "Controller \xC2\xB7 Bünde (ein Druck spielt die Note)",
    "Oranger Bund \xC2\xB7 Auswählen",
    "Controller \xC2\xB7 Whammy und Flarecharge",
    "Menüs (im Song ist das Steuerkreuz Flarecharge)",
    "Menü hoch \xC2\xB7 Flarecharge",
    "Menü runter \xC2\xB7 Flarecharge",
    "Zurück",
};

// The key-cap text is translated here, while "Flarecharge" stays the same in all languages; the
// builders also write it as a fixed label.
constexpr Words kFrench = {
    "VIBR",
    "Clavier \xC2\xB7 Frettes (un appui joue la note)",
    "Frette verte \xC2\xB7 Choisir",
    "Frette rouge \xC2\xB7 Retour",
    "Frette jaune",
    "Frette bleue",
    "Frette orange",
    "Clavier \xC2\xB7 Vibrato et Flarecharge",
    "Levier de vibrato",
    "Stick droit",
    "Menus",
    "Menu haut",
    "Croix haut",
    "Menu bas",
    "Croix bas",
    "Guitare \xC2\xB7 Frettes",
    "Frette verte",
    "Frette rouge",
    "Guitare \xC2\xB7 Grattage et effets",
    "Grattage haut",
    "Grattage bas",
    "Manette \xC2\xB7 Frettes (un appui joue la note)",
    "Frette orange \xC2\xB7 Choisir",
    "Manette \xC2\xB7 Vibrato et Flarecharge",
    "Menus (la croix est le Flarecharge pendant un morceau)",
    "Menu haut \xC2\xB7 Flarecharge",
    "Menu bas \xC2\xB7 Flarecharge",
    "Retour",
};

// The key-cap "TRÉM" has four characters but five bytes, so its length in bytes does not tell how
// wide it is.
constexpr Words kSpanish = {
    "TRÉM",
    "Teclado \xC2\xB7 Trastes (una pulsación toca la nota)",
    "Traste verde \xC2\xB7 Elegir",
    "Traste rojo \xC2\xB7 Atrás",
    "Traste amarillo",
    "Traste azul",
    "Traste naranja",
    "Teclado \xC2\xB7 Trémolo y Flarecharge",
    "Palanca de trémolo",
    "Stick derecho",
    "Menús",
    "Menú arriba",
    "Cruceta arriba",
    "Menú abajo",
    "Cruceta abajo",
    "Guitarra \xC2\xB7 Trastes",
    "Traste verde",
    "Traste rojo",
    "Guitarra \xC2\xB7 Rasgueo y efectos",
    "Rasgueo arriba",
    "Rasgueo abajo",
    "Mando \xC2\xB7 Trastes (una pulsación toca la nota)",
    "Traste naranja \xC2\xB7 Elegir",
    "Mando \xC2\xB7 Trémolo y Flarecharge",
    "Menús (en una canción la cruceta es Flarecharge)",
    "Menú arriba \xC2\xB7 Flarecharge",
    "Menú abajo \xC2\xB7 Flarecharge",
    "Atrás",
};

// Shares the key-cap "VIBR" with French. The constants may repeat each other's texts, since the
// builders read them through separate Words objects.
constexpr Words kItalian = {
    "VIBR",
    "Tastiera \xC2\xB7 Tasti (una pressione suona la nota)",
    "Tasto verde \xC2\xB7 Scegli",
    "Tasto rosso \xC2\xB7 Indietro",
    "Tasto giallo",
    "Tasto blu",
    "Tasto arancione",
    "Tastiera \xC2\xB7 Vibrato e Flarecharge",
    "Leva del vibrato",
    "Stick destro",
    "Menu",
    "Menu su",
    "Croce direzionale su",
    "Menu giù",
    "Croce direzionale giù",
    "Chitarra \xC2\xB7 Tasti",
    "Tasto verde",
    "Tasto rosso",
    "Chitarra \xC2\xB7 Pennata ed effetti",
    "Pennata su",
    "Pennata giù",
    "Controller \xC2\xB7 Tasti (una pressione suona la nota)",
    "Tasto arancione \xC2\xB7 Scegli",
    "Controller \xC2\xB7 Vibrato e Flarecharge",
    "Menu (in un brano la croce direzionale è Flarecharge)",
    "Menu su \xC2\xB7 Flarecharge",
    "Menu giù \xC2\xB7 Flarecharge",
    "Indietro",
};

// The arrows U+2191 and U+2193 as UTF-8 bytes, used as glyphs for inputs 18 and 19 in all three
// sets.
constexpr const char* kUp = "\xE2\x86\x91";    // ↑
constexpr const char* kDown = "\xE2\x86\x93";  // ↓

// A set is a list of sections, each a title with its rows; a row gives input number, glyph,
// colour, label and, for some, a hint. Rows follow the fret order green, red, yellow, blue,
// orange, not the input numbers, which is why 13 stands before 12. Fret rows have an empty glyph
// and are told apart by colour.
BindingLabelSet Keyboard(const Words& w) {
  return {{{w.kb_frets_title,
            {{10, "", kGreen, w.green_select},
             {11, "", kRed, w.red_back},
             {13, "", kYellow, w.yellow},
             {12, "", kBlue, w.blue},
             {14, "", kOrange, w.orange}}},
           {w.kb_whammy_title, {{8, w.whammy_glyph, kPlain, w.whammy, w.right_stick}, {23, "FC", kPlain, "Flarecharge"}}},
           {w.menus,
            {{18, kUp, kPlain, w.menu_up, w.dpad_up},
             {19, kDown, kPlain, w.menu_down, w.dpad_down},
             {22, "START", kPlain, "Start"}}}}};
}

// Uses the same five fret inputs as Keyboard, but with plain fret names instead of the select and
// back labels. Inputs 18 and 19 are labelled as strumming here, so they stand with the effects,
// and the menu section is left with Start.
BindingLabelSet Guitar(const Words& w) {
  return {{{w.gt_frets_title,
            {{10, "", kGreen, w.green},
             {11, "", kRed, w.red},
             {13, "", kYellow, w.yellow},
             {12, "", kBlue, w.blue},
             {14, "", kOrange, w.orange}}},
           {w.gt_strum_title,
            {{18, kUp, kPlain, w.strum_up, w.dpad_up},
             {19, kDown, kPlain, w.strum_down, w.dpad_down},
             {8, w.whammy_glyph, kPlain, w.whammy, w.right_stick},
             {23, "FC", kPlain, "Flarecharge"}}},
           {w.menus, {{22, "START", kPlain, "Start"}}}}};
}

// The input numbers map to other frets here: 14 is red and 10 orange, while in the other two sets
// 14 is orange and 10 green. Select goes with orange and back with input 11, so fret rows cannot
// be copied between the builders. Inputs 18 and 19 carry two meanings, which is why their labels
// name both the menu direction and Flarecharge.
BindingLabelSet Controller(const Words& w) {
  return {{{w.pad_frets_title,
            {{16, "", kGreen, w.green},
             {14, "", kRed, w.red},
             {15, "", kYellow, w.yellow},
             {17, "", kBlue, w.blue},
             {10, "", kOrange, w.orange_select}}},
           {w.pad_whammy_title, {{8, w.whammy_glyph, kPlain, w.whammy, w.right_stick}, {23, "FC", kPlain, "Flarecharge"}}},
           {w.pad_menus_title,
            {{18, kUp, kPlain, w.menu_up_fc, w.dpad_up},
             {19, kDown, kPlain, w.menu_down_fc, w.dpad_down},
             {11, "B", kPlain, w.back},
             {22, "START", kPlain, "Start"}}}}};
}

// The five sets of one kind, built together on the first request.
struct Sets {
  // MakeSets fills these by position, and all five have the same type, so a changed order would
  // compile and hand out the wrong language.
  BindingLabelSet en, de, fr, es, it;
  // Unknown ids get English, as in StringTable. The reference points into this object, which must
  // outlive its use; the three statics below do.
  const BindingLabelSet& For(int32_t language) const {
    switch (language) {
      case kLanguageGerman: return de;
      case kLanguageFrench: return fr;
      case kLanguageSpanish: return es;
      case kLanguageItalian: return it;
      default: return en;
    }
  }
};

// `make` is one of the three builders and runs once per language. A further language needs a Words
// constant, a member and a case in Sets, and an initializer here at the matching position.
template <typename Make>
Sets MakeSets(Make make) {
  return {make(kEnglish), make(kGerman), make(kFrench), make(kSpanish), make(kItalian)};
}

}  // namespace

// The static is initialised once, on the first call and safely across threads, for all five
// languages. A later language change just picks another member, and references handed out earlier
// stay valid.
const BindingLabelSet& KeyboardBindingLabels(int32_t language) {
  static const Sets sets = MakeSets(Keyboard);
  return sets.For(language);
}

// Keeps its own static, so asking for the guitar labels does not build the keyboard or controller
// sets.
const BindingLabelSet& GuitarBindingLabels(int32_t language) {
  static const Sets sets = MakeSets(Guitar);
  return sets.For(language);
}

// Same scheme as the two above: the language selects a finished set, and the texts in it point to
// string literals that last as long as the program.
const BindingLabelSet& ControllerBindingLabels(int32_t language) {
  static const Sets sets = MakeSets(Controller);
  return sets.For(language);
}

}  // namespace launcher
