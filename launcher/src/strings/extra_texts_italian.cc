// The Italian extra texts, by slot.
#include "extra_entries.h"

namespace launcher {

// Provides the Italian wording that ExtraTexts returns by reference for kLanguageItalian, with the
// same slots as the English table. Including extra_entries.h matters here: a const object at
// namespace scope is local to its source file unless an earlier extern declaration gives it
// external linkage, and without that the selector could not link to this table. The texts contain
// bare percent signs, as in "100 %", so they must be shown as plain text and not passed as a
// printf format. Accented letters sit directly in ordinary literals, so their bytes depend on the
// source and execution character sets the compiler uses.
const ExtraTextTable kItalianExtraTexts = {
    // 0, 1: first-run install page.
    "Benvenuto nel backstage",
    "Prima di salire sul palco, il gioco va installato. Il launcher estrae i suoi file dalla tua ISO Xbox 360; devi "
    "farlo una volta sola.",
    // 2 to 15: the game switches, label and summary.
    "Salta i video introduttivi",
    "Il gioco parte dalla schermata del titolo, senza i loghi e l'introduzione.",
    "Menu di debug del gioco",
    "Il menu di debug di Hollowmere nel menu principale e nel menu di pausa.",
    "Bloom",
    "Il bagliore attorno alle luci e alle superfici chiare.",
    "Profondità di campo",
    "Lo sfondo sfocato dietro ciò che è a fuoco.",
    "Effetto sonoro del vibrato",
    "La leva del vibrato piega l'intonazione delle tue note tenute.",
    "Abbassa la traccia su un errore",
    "La tua parte più bassa dopo un errore, come sulla console.",
    "Note alla velocità della console",
    "Le note raggiungono la linea di battuta veloci come al 100 %.",
    // 16 to 22: the switches' long help.
    "Salta i loghi e il video introduttivo del gioco a ogni avvio: il gioco si apre sulla sua schermata del titolo "
    "appena ha caricato.",
    "Aggiunge una voce Debug Menu al menu principale e una voce Debug al menu di pausa: il menu di Hollowmere "
    "(Unlock All, Play Song, Skip Into Song, Character Select, Play Credits, Settings con il bot e il tempo del "
    "brano, ...). I suoi testi sono in inglese. Unlock All modifica il salvataggio come fa una partita; alcune voci "
    "richiedono gli strumenti di sviluppo di Hollowmere e non fanno nulla. Le scorciatoie di sviluppo che aveva lo "
    "stesso interruttore (sbloccare o completare i brani della scaletta) restano disattivate.",
    "L'alone di luce attorno alle luci del palco, alla pirotecnica e alle superfici più chiare. Disattivato, "
    "l'immagine è più nitida e più piatta.",
    "Sfoca lo sfondo in alcune inquadrature e nella scelta della chitarra, come fa l'obiettivo di una telecamera. "
    "Disattivato, tutto resta nitido.",
    "Attivato, come sulla console, muovere la leva del vibrato su una nota tenuta piega l'intonazione del tuo "
    "strumento. Disattivato, la nota mantiene la sua intonazione; la leva del vibrato fa comunque ondeggiare la nota "
    "sulla pista e riempie comunque il Flarecharge sulle note Flarecharge.",
    "Attivato, come sulla console, una nota mancata o una pennata senza nota abbassa la traccia del tuo strumento "
    "finché non prendi di nuovo una nota; il volume qui sotto dice quanto ne resta (0 % la silenzia). Disattivato, "
    "la tua traccia non cambia mai.",
    "Con una prospettiva diversa dal 100 %, le note impiegano lo stesso tempo ad attraversare la pista, quindi "
    "raggiungono la linea di battuta più lentamente sotto il 100 % (circa un quinto più lentamente al 75 %) e più "
    "velocemente sopra. Attivato, il tempo sulla pista cambia con la prospettiva così che la raggiungano alla "
    "velocità della console: sotto il 100 % ogni nota si vede per meno tempo (in Expert 1,18 s invece di 1,5 al "
    "75 %; una pista più lunga lo restituisce), sopra il 100 % più a lungo. L'opzione di velocità delle note del "
    "gioco si aggiunge come al solito. Con due o più giocatori le prospettive delle loro piste rendono le note un "
    "po' più veloci che sulla console (4-7 % al 75 %). Disattivato, i tempi della console.",
    // 23 to 34: the stepped options, label and summary.
    "Scala della pista",
    "La dimensione della pista delle note quando suoni da solo.",
    "Lunghezza della pista",
    "Note viste prima, da più lontano.",
    "Prospettiva della pista",
    "Quanto appare inclinata la pista: più piatta o più ripida.",
    "Stile della pista",
    "L'aspetto della pista dietro le note.",
    "Opacità della pista",
    "Quanto del locale si vede attraverso la pista.",
    "Volume dello strumento su un errore",
    "Quanto forte resta la tua parte quando manchi una nota.",
    // 35 to 40: the stepped options' long help.
    "Rimpicciolisce o ingrandisce la pista delle note quando suoni da solo, ancorata alla linea di battuta: le "
    "gemme, le barre laterali e i battitori con essa; l'indicatore di esibizione e l'indicatore di Flarecharge "
    "restano dove sono. All'80 % si vede più palco attorno. Il 100 % è la dimensione della console; con due "
    "giocatori restano le dimensioni del gioco.",
    "Mostra ogni nota altrettanto prima, come in Tuneforge: la pista della console continua oltre la sua estremità "
    "lontana nella propria prospettiva, quindi diventa un po' più alta e le note in più arrivano da più lontano, "
    "mentre ogni nota raggiunge sempre la linea di battuta alla stessa velocità. In Expert una nota si vede "
    "normalmente 1,5 s prima di suonarla; al 150 %, 2,25 s. Il tempismo per prendere le note non cambia. Vale per "
    "ogni giocatore. Con una prospettiva più piatta la parte più lunga occupa più schermo. Il 100 % è la pista della "
    "console.",
    "La prospettiva della pista, come se la telecamera guardasse da più in alto (sotto il 100 %: l'estremità lontana "
    "più larga e le sue note più grandi, più pista facile da leggere) o da più in basso (sopra il 100 %: l'estremità "
    "lontana più stretta e più compressa). Le note impiegano lo stesso tempo ad attraversare la pista, quindi sotto "
    "il 100 % si muovono più lentamente vicino alla linea di battuta (circa un quinto più lentamente al 75 %) e sopra "
    "il 100 % più velocemente: l'interruttore qui sotto mantiene la velocità della console, oppure l'opzione di "
    "velocità delle note del gioco compensa. La lunghezza qui sopra continua la stessa prospettiva. Il 100 % è "
    "quella della console.",
    "Scuro è la pista nera della community: l'immagine della pista resa nera, così che le gemme, le note tenute e le "
    "linee risaltino.",
    "Sotto il 100 % il locale si vede attraverso la pista delle note: le note, le linee e le barre laterali restano "
    "piene. Il 100 % è la pista opaca della console.",
    "Quando manchi una nota o fai una pennata senza nota, il gioco silenzia la traccia del tuo strumento finché non "
    "prendi di nuovo una nota. Qui scegli quanto ne resta: 0 % la silenzia come sulla console, 50 % la dimezza, "
    "100 % la lascia com'era. La chitarra solista e il basso o la chitarra ritmica; con due giocatori sulla stessa "
    "parte (condividono la sua traccia) non cambia.",
    // 41 to 52: shown names of the stepped options' first two choices (only the style has them).
    "", "", "", "", "", "", "Originale", "Scuro", "", "", "", "",
    // 53 to 55: install finished.
    "Il palco è tuo!",
    "Il gioco è stato installato. Gioca ora, oppure controlla prima le impostazioni video, grafiche e degli "
    "strumenti; puoi sempre cambiarle nel launcher.",
    "Il gioco elenca i brani in Quickplay: nell'elenco dei brani, con il tasto blu.",
    // 56, 57: extraction running.
    "Accordiamo il palco",
    "Il gioco viene estratto. Può richiedere qualche minuto; non chiudere il launcher.",
    // 58, 59: keyboard option.
    "Pennata alla pressione di un tasto",
    "Ogni tasto del manico fa una pennata quando lo premi; i tasti premuti entro 20 ms l'uno dall'altro sono un "
    "accordo, una pennata.",
    // 60, 61.
    "", "",
};

}  // namespace launcher
