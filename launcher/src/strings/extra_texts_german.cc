// The German extra texts, by slot.
#include "extra_entries.h"

namespace launcher {

// Gives the German wording returned for kLanguageGerman, in the slot order shared with the English
// table. Some texts depend on each other and on the order of the settings on screen: slot 21
// speaks of the volume below its switch, slot 37 of the switch below and the length above, so
// moving a setting makes them wrong. Figures repeat across slots and languages and must change
// together: 1,5 s at 150 % gives the 2,25 s of slot 36, and 1,18 s against 1,5 in slot 22 is the
// same ratio, about 0,79, as the "Fünftel langsamer" at 75 %.
const ExtraTextTable kGermanExtraTexts = {
    // 0, 1: first-run install page.
    "Willkommen backstage",
    "Bevor du auf die Bühne gehst, muss das Spiel installiert werden. Der Launcher entpackt seine Dateien aus deiner "
    "Xbox-360-ISO; das musst du nur einmal tun.",
    // 2 to 15: the game switches, label and summary.
    "Intro-Videos überspringen",
    "Das Spiel startet an seinem Titelbildschirm, ohne die Logos und das Intro.",
    "Debug-Menü des Spiels",
    "Das Debug-Menü von Hollowmere im Hauptmenü und im Pausenmenü.",
    "Bloom",
    "Das Leuchten um Lichter und helle Flächen.",
    "Tiefenschärfe",
    "Der Hintergrund unscharf hinter dem, was im Fokus ist.",
    "Whammy-Klangeffekt",
    "Der Whammy-Hebel verbiegt die Tonhöhe deiner gehaltenen Noten.",
    "Spur bei einem Fehler leiser",
    "Dein Part nach einem Fehler leiser, wie auf der Konsole.",
    "Noten im Tempo der Konsole",
    "Die Noten erreichen die Schlaglinie so schnell wie bei 100 %.",
    // 16 to 22: the switches' long help.
    "Überspringt bei jedem Start die Logos und das Intro-Video des Spiels: Das Spiel öffnet an seinem "
    "Titelbildschirm, sobald es geladen ist.",
    "Fügt dem Hauptmenü einen Eintrag Debug Menu und dem Pausenmenü einen Eintrag Debug hinzu: das eigene Menü von "
    "Hollowmere (Unlock All, Play Song, Skip Into Song, Character Select, Play Credits, Settings mit dem Bot und der "
    "Zeit des Songs, ...). Seine Texte sind auf Englisch. Unlock All verändert den Spielstand, wie es das Spielen "
    "tut; manche Einträge brauchen die Entwicklungswerkzeuge von Hollowmere und tun nichts. Die "
    "Entwickler-Abkürzungen, die derselbe Schalter hatte (Songs der Setlist freischalten oder abschließen), bleiben "
    "aus.",
    "Der Lichtschein um die Lichter der Bühne, die Pyrotechnik und die hellsten Flächen. Aus ist das Bild schärfer "
    "und flacher.",
    "Macht den Hintergrund in manchen Kameraeinstellungen und in der Gitarrenauswahl unscharf, wie es ein "
    "Kameraobjektiv tut. Aus bleibt alles scharf.",
    "An, wie auf der Konsole, verbiegt der Whammy-Hebel auf einer gehaltenen Note die Tonhöhe deines Instruments. "
    "Aus behält die Note ihre Tonhöhe; der Whammy-Hebel lässt die Note auf der Notenbahn trotzdem wackeln und füllt "
    "auf Flarecharge-Noten weiterhin Flarecharge.",
    "An, wie auf der Konsole, macht eine verpasste Note oder ein Anschlag ohne Note die Spur deines Instruments "
    "leiser, bis du wieder eine Note triffst; die Lautstärke darunter sagt, wie viel übrig bleibt (0 % schaltet sie "
    "stumm). Aus ändert sich deine Spur nie.",
    "Mit einer anderen Perspektive als 100 % brauchen die Noten dieselbe Zeit über die Notenbahn, also erreichen sie "
    "die Schlaglinie unter 100 % langsamer (bei 75 % etwa ein Fünftel langsamer) und darüber schneller. An ändert "
    "sich die Zeit auf der Notenbahn mit der Perspektive, sodass sie die Schlaglinie im Tempo der Konsole erreichen: "
    "Unter 100 % ist jede Note kürzer zu sehen (auf Expert 1,18 s statt 1,5 bei 75 %; eine längere Notenbahn gibt "
    "die Zeit zurück), über 100 % länger. Die eigene Notentempo-Option des Spiels wirkt wie gewohnt zusätzlich. Mit "
    "zwei oder mehr Spielern machen die eigenen Perspektiven ihrer Notenbahnen die Noten etwas schneller als auf der "
    "Konsole (4-7 % bei 75 %). Aus gelten die Zeiten der Konsole.",
    // 23 to 34: the stepped options, label and summary.
    "Größe der Notenbahn",
    "Die Größe der Notenbahn, wenn du allein spielst.",
    "Länge der Notenbahn",
    "Noten früher zu sehen, von weiter weg.",
    "Perspektive der Notenbahn",
    "Wie geneigt die Notenbahn wirkt: flacher oder steiler.",
    "Stil der Notenbahn",
    "Das Aussehen der Notenbahn hinter den Noten.",
    "Deckkraft der Notenbahn",
    "Wie viel von der Spielstätte durch die Notenbahn scheint.",
    "Instrumentlautstärke bei einem Fehler",
    "Wie laut dein Part bleibt, wenn du eine Note verpasst.",
    // 35 to 40: the stepped options' long help.
    "Macht die Notenbahn kleiner oder größer, wenn du allein spielst, verankert an der Schlaglinie: die Gems, die "
    "Seitenleisten und die Striker mit ihr; die Leistungsanzeige und die Flarecharge-Anzeige bleiben, wo sie sind. "
    "Bei 80 % ist mehr von der Bühne um sie herum zu sehen. 100 % ist die Größe der Konsole; mit zwei Spielern "
    "bleiben die eigenen Größen des Spiels.",
    "Zeigt jede Note entsprechend früher, wie in Tuneforge: Die Notenbahn der Konsole setzt sich über ihr fernes "
    "Ende hinaus in ihrer eigenen Perspektive fort, wird also etwas höher, und die zusätzlichen Noten kommen von "
    "weiter weg, während jede Note die Schlaglinie weiterhin im selben Tempo erreicht. Auf Expert ist eine Note "
    "normalerweise 1,5 s zu sehen, bevor du sie spielst; bei 150 % 2,25 s. Das Timing zum Treffen der Noten ändert "
    "sich nicht. Es gilt für jeden Spieler. Mit einer flacheren Perspektive nimmt der längere Teil mehr vom "
    "Bildschirm ein. 100 % ist die Notenbahn der Konsole.",
    "Die Perspektive der Notenbahn, als schaute die Kamera von höher (unter 100 %: das ferne Ende breiter und seine "
    "Noten größer, mehr von der Notenbahn gut lesbar) oder von tiefer (über 100 %: das ferne Ende schmaler und "
    "stärker gestaucht). Die Noten brauchen dieselbe Zeit über die Notenbahn, also bewegen sie sich unter 100 % nahe "
    "der Schlaglinie langsamer (bei 75 % etwa ein Fünftel langsamer) und über 100 % schneller: Der Schalter darunter "
    "hält das Tempo der Konsole, oder die eigene Notentempo-Option des Spiels gleicht es aus. Die Länge darüber setzt "
    "dieselbe Perspektive fort. 100 % ist die der Konsole.",
    "Dunkel ist die schwarze Notenbahn der Community: das Bild der Notenbahn schwarz gefärbt, sodass sich die Gems, "
    "die Sustains und die Linien davon abheben.",
    "Unter 100 % scheint die Spielstätte durch die Notenbahn: Die Noten, die Linien und die Seitenleisten bleiben "
    "deckend. 100 % ist die deckende Notenbahn der Konsole.",
    "Wenn du eine Note verpasst oder ohne Note anschlägst, schaltet das Spiel die Spur deines Instruments stumm, bis "
    "du wieder eine Note triffst. Hier wählst du, wie viel davon bleibt: 0 % schaltet sie stumm wie auf der Konsole, "
    "50 % halbiert sie, 100 % lässt sie, wie sie war. Die Leadgitarre und der Bass oder die Rhythmusgitarre; mit "
    "zwei Spielern auf demselben Part (sie teilen sich seine Spur) ändert sich nichts.",
    // 41 to 52: shown names of the stepped options' first two choices (only the style has them).
    "", "", "", "", "", "", "Original", "Dunkel", "", "", "", "",
    // 53 to 55: install finished.
    "Die Bühne gehört dir!",
    "Das Spiel wurde installiert. Spiel jetzt los oder sieh dir zuerst die Video-, Grafik- und "
    "Instrumenteinstellungen an; du kannst sie im Launcher jederzeit ändern.",
    "Das Spiel listet die Songs in Quickplay: in der Songliste, mit der blauen Taste.",
    // 56, 57: extraction running.
    "Die Bühne wird gestimmt",
    "Das Spiel wird entpackt. Das kann ein paar Minuten dauern; schließe den Launcher nicht.",
    // 58, 59: keyboard option.
    "Anschlagen beim Drücken eines Bundes",
    "Jede Bundtaste schlägt an, sobald du sie drückst; Bünde, die innerhalb von 20 ms gedrückt werden, sind ein "
    "Akkord, ein Anschlag.",
    // 60, 61.
    "", "",
};

}  // namespace launcher
