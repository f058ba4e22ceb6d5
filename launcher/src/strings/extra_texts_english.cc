// The English extra texts, by slot.
#include "extra_entries.h"

namespace launcher {

// Supplies the English wording of the launcher's extra texts, which ExtraTexts also returns for
// any language code without a case of its own. Texts carry no key and fill their slots by
// position, so their order must match the other languages' tables. Switch i, counted from 0, has
// its label at 2 + 2i, its summary at 3 + 2i and its long help at 16 + i: Bloom, i = 2, uses 6, 7
// and 18. Adjacent literals join into one text until a comma, so a lost comma merges two texts and
// moves each later one down a slot.
const ExtraTextTable kEnglishExtraTexts = {
    // 0, 1: first-run install page.
    "Welcome backstage",
    "Before you hit the stage, the game has to be installed. The launcher extracts its files from your Xbox 360 ISO; "
    "you only have to do this once.",
    // 2 to 15: the game switches, label and summary.
    "Skip the intro videos",
    "The game starts at its title screen, without the logos and the intro.",
    "Game debug menu",
    "Hollowmere's debug menu in the main menu and the pause menu.",
    "Bloom",
    "The glow around lights and bright surfaces.",
    "Depth of field",
    "The background blurred behind what is in focus.",
    "Whammy sound effect",
    "The whammy bar bends the pitch of your sustained notes.",
    "Lower the track on a miss",
    "Your part quieter after a miss, as on the console.",
    "Notes at the console's speed",
    "The notes reach the strike line as fast as at 100 %.",
    // 16 to 22: the switches' long help.
    "Skips the logos and the game's intro video at each start: the game opens at its title screen once it has "
    "loaded.",
    "Adds a Debug Menu item to the main menu and a Debug item to the pause menu: Hollowmere's own menu (Unlock All, "
    "Play Song, Skip Into Song, Character Select, Play Credits, Settings with the bot and the song's time, ...). Its "
    "texts are in English. Unlock All changes the save as playing does; some items need Hollowmere's development "
    "tools and do nothing. The development shortcuts the same switch had (unlocking or completing songs from the "
    "setlist) stay off.",
    "The halo of light around the stage's lights, the pyrotechnics and the brightest surfaces. Off, the image is "
    "sharper and flatter.",
    "Blurs the background in some camera shots and in the guitar selection, as a camera's lens does. Off, "
    "everything stays sharp.",
    "On, as on the console, moving the whammy bar on a sustained note bends your instrument's pitch. Off, the note "
    "keeps its pitch; the whammy bar still wobbles the note on the highway and still fills Flarecharge on "
    "Flarecharge notes.",
    "On, as on the console, a missed note or a strum without one lowers your instrument's track until you hit a note "
    "again; the volume under it says how much is left (0 % silences it). Off, your track never changes.",
    "With a perspective other than 100 %, the notes take the same time to cross the highway, so they reach the "
    "strike line slower below 100 % (about a fifth slower at 75 %) and faster above it. On, the time on the highway "
    "changes with the perspective so they reach it at the console's speed: below 100 % each note shows for less "
    "time (on Expert 1.18 s instead of 1.5 at 75 %; a longer highway gives it back), above 100 % for longer. The "
    "game's own note-speed option works on top of it as usual. With two or more players their highways' own "
    "perspectives make the notes a little faster than on the console (4-7 % at 75 %). Off, the console's times.",
    // 23 to 34: the stepped options, label and summary.
    "Highway scale",
    "The note highway's size when you play alone.",
    "Highway length",
    "Notes seen earlier, from further away.",
    "Highway perspective",
    "How tilted the highway looks: flatter or steeper.",
    "Highway style",
    "The look of the highway behind the notes.",
    "Highway opacity",
    "How much of the venue shows through the highway.",
    "Instrument volume on a miss",
    "How loud your part stays when you miss a note.",
    // 35 to 40: the stepped options' long help.
    "Makes the note highway smaller or larger when you play alone, anchored at the strike line: the gems, the "
    "sidebars and the strikers with it; the performance meter and the Flarecharge meter stay where they are. At "
    "80 % more of the stage shows around it. 100 % is the console's size; with two players the game's own sizes "
    "stay.",
    "Shows each note that much earlier, as in Tuneforge: the console's highway continues beyond its far end in its "
    "own perspective, so it gets a little taller and the extra notes come from further away, while every note still "
    "reaches the strike line at the same speed. On Expert a note normally shows 1.5 s before you play it; at 150 %, "
    "2.25 s. The timing to hit the notes does not change. It applies to every player. With a flatter perspective "
    "the longer part takes more of the screen. 100 % is the console's highway.",
    "The highway's perspective, as if the camera looked from higher (below 100 %: the far end wider and its notes "
    "larger, more of the highway easy to read) or lower (above 100 %: the far end narrower and more compressed). The "
    "notes take the same time to cross the highway, so below 100 % they move slower near the strike line (about a "
    "fifth slower at 75 %) and above 100 % faster: the switch under it keeps the console's speed, or the game's own "
    "note-speed option makes up for it. The length above continues the same perspective. 100 % is the console's.",
    "Dark is the community's black highway: the highway's picture turned black, so the gems, the sustains and the "
    "lines stand out against it.",
    "Below 100 % the venue shows through the note highway: the notes, the lines and the sidebars stay solid. 100 % "
    "is the console's opaque highway.",
    "When you miss a note or strum without one, the game mutes your instrument's track until you hit a note again. "
    "Here you choose how much of it stays: 0 % mutes it as on the console, 50 % halves it, 100 % keeps it as it "
    "was. The lead guitar and the bass or rhythm guitar; with two players on the same part (they share its track) "
    "it does not change.",
    // 41 to 52: shown names of the stepped options' first two choices (only the style has them).
    "", "", "", "", "", "", "Original", "Dark", "", "", "", "",
    // 53 to 55: install finished.
    "The stage is yours!",
    "The game was installed. Go play now, or first review the video, graphics and instrument settings; you can "
    "always change them in the launcher.",
    "The game lists the songs in Quickplay: in the song list, with the blue button.",
    // 56, 57: extraction running.
    "Tuning up the stage",
    "The game is being extracted. It can take a few minutes; do not close the launcher.",
    // 58, 59: keyboard option.
    "Strum when a fret is pressed",
    "Each fret key strums as you press it; frets pressed within 20 ms of each other are one chord, one strum.",
    // 60, 61.
    "", "",
};

}  // namespace launcher
