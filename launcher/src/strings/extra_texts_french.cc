// The French extra texts, by slot.
#include "extra_entries.h"

namespace launcher {

// Holds the French wording that ExtraTexts hands out for kLanguageFrench, laid out slot for slot
// like the English table. Stepped option j, counted from 0, spreads over four groups: label at 23
// + 2j, summary at 24 + 2j, long help at 35 + j, and the names of its first two choices at 41 + 2j
// and 42 + 2j. The style option, j = 3, therefore uses 29, 30, 38, 47 and 48, which is where
// "Original" and "Sombre" stand. The empty strings around them keep the other options' places;
// dropping one would shift the install texts that start at 53.
const ExtraTextTable kFrenchExtraTexts = {
    // 0, 1: first-run install page.
    "Bienvenue en coulisses",
    "Avant de monter sur scène, il faut installer le jeu. Le lanceur extrait ses fichiers de ton ISO Xbox 360 ; tu "
    "n'as à le faire qu'une fois.",
    // 2 to 15: the game switches, label and summary.
    "Passer les vidéos d'intro",
    "Le jeu démarre sur son écran titre, sans les logos ni l'intro.",
    "Menu de débogage du jeu",
    "Le menu de débogage de Hollowmere dans le menu principal et le menu pause.",
    "Bloom",
    "Le halo autour des lumières et des surfaces claires.",
    "Profondeur de champ",
    "L'arrière-plan flou derrière ce qui est net.",
    "Effet sonore du vibrato",
    "Le levier de vibrato fait varier la hauteur de tes notes tenues.",
    "Baisser la piste sur une erreur",
    "Ta partie plus faible après une erreur, comme sur la console.",
    "Notes à la vitesse de la console",
    "Les notes atteignent la ligne de frappe aussi vite qu'à 100 %.",
    // 16 to 22: the switches' long help.
    "Saute les logos et la vidéo d'introduction du jeu à chaque démarrage : le jeu s'ouvre sur son écran titre dès "
    "qu'il est chargé.",
    "Ajoute un élément Debug Menu au menu principal et un élément Debug au menu pause : le menu de Hollowmere "
    "(Unlock All, Play Song, Skip Into Song, Character Select, Play Credits, Settings avec le bot et le temps du "
    "morceau, ...). Ses textes sont en anglais. Unlock All modifie la sauvegarde comme le fait une partie ; certains "
    "éléments ont besoin des outils de développement de Hollowmere et ne font rien. Les raccourcis de développement "
    "du même interrupteur (débloquer ou terminer des morceaux de la setlist) restent désactivés.",
    "Le halo de lumière autour des projecteurs de la scène, de la pyrotechnie et des surfaces les plus claires. "
    "Désactivé, l'image est plus nette et plus plate.",
    "Rend l'arrière-plan flou dans certains plans de caméra et dans le choix de la guitare, comme le fait l'objectif "
    "d'une caméra. Désactivé, tout reste net.",
    "Activé, comme sur la console, bouger le levier de vibrato sur une note tenue fait varier la hauteur de ton "
    "instrument. Désactivé, la note garde sa hauteur ; le levier de vibrato fait toujours onduler la note sur la "
    "piste et remplit toujours le Flarecharge sur les notes Flarecharge.",
    "Activé, comme sur la console, une note manquée ou un grattage sans note baisse la piste de ton instrument "
    "jusqu'à ce que tu touches à nouveau une note ; le volume en dessous indique ce qu'il en reste (0 % la rend "
    "muette). Désactivé, ta piste ne change jamais.",
    "Avec une perspective autre que 100 %, les notes mettent le même temps à traverser la piste, donc elles "
    "atteignent la ligne de frappe plus lentement sous 100 % (environ un cinquième plus lentement à 75 %) et plus "
    "vite au-dessus. Activé, le temps sur la piste change avec la perspective pour qu'elles l'atteignent à la "
    "vitesse de la console : sous 100 %, chaque note s'affiche moins longtemps (en Expert 1,18 s au lieu de 1,5 à "
    "75 % ; une piste plus longue rend ce temps), au-dessus de 100 % plus longtemps. L'option de vitesse des notes du "
    "jeu s'y ajoute comme d'habitude. À deux joueurs ou plus, les perspectives propres de leurs pistes rendent les "
    "notes un peu plus rapides que sur la console (4-7 % à 75 %). Désactivé, les temps de la console.",
    // 23 to 34: the stepped options, label and summary.
    "Échelle de la piste",
    "La taille de la piste de notes quand tu joues seul.",
    "Longueur de la piste",
    "Les notes vues plus tôt, de plus loin.",
    "Perspective de la piste",
    "L'inclinaison de la piste : plus plate ou plus raide.",
    "Style de la piste",
    "L'aspect de la piste derrière les notes.",
    "Opacité de la piste",
    "Ce qu'on voit de la salle à travers la piste.",
    "Volume de l'instrument sur une erreur",
    "Le volume que garde ta partie quand tu rates une note.",
    // 35 to 40: the stepped options' long help.
    "Rend la piste de notes plus petite ou plus grande quand tu joues seul, ancrée à la ligne de frappe : les "
    "gemmes, les bordures et les frappeurs avec elle ; la jauge de performance et la jauge de Flarecharge restent où "
    "elles sont. À 80 %, on voit davantage la scène autour. 100 % est la taille de la console ; à deux joueurs, les "
    "tailles du jeu restent.",
    "Affiche chaque note d'autant plus tôt, comme dans Tuneforge : la piste de la console se prolonge au-delà de "
    "son extrémité dans sa propre perspective, elle devient donc un peu plus haute et les notes supplémentaires "
    "viennent de plus loin, tandis que chaque note atteint toujours la ligne de frappe à la même vitesse. En Expert, "
    "une note s'affiche normalement 1,5 s avant que tu la joues ; à 150 %, 2,25 s. Le timing pour toucher les notes "
    "ne change pas. Cela vaut pour chaque joueur. Avec une perspective plus plate, la partie plus longue prend plus "
    "de place à l'écran. 100 % est la piste de la console.",
    "La perspective de la piste, comme si la caméra regardait de plus haut (sous 100 % : l'extrémité plus large et "
    "ses notes plus grandes, une plus grande partie de la piste facile à lire) ou de plus bas (au-dessus de 100 % : "
    "l'extrémité plus étroite et plus comprimée). Les notes mettent le même temps à traverser la piste, donc sous "
    "100 % elles avancent plus lentement près de la ligne de frappe (environ un cinquième plus lentement à 75 %) et "
    "au-dessus de 100 % plus vite : l'interrupteur en dessous garde la vitesse de la console, ou l'option de vitesse "
    "des notes du jeu compense. La longueur au-dessus prolonge la même perspective. 100 % est celle de la console.",
    "Sombre est la piste noire de la communauté : l'image de la piste rendue noire, pour que les gemmes, les notes "
    "tenues et les lignes s'en détachent.",
    "Sous 100 %, on voit la salle à travers la piste de notes : les notes, les lignes et les bordures restent "
    "opaques. 100 % est la piste opaque de la console.",
    "Quand tu rates une note ou grattes sans note, le jeu coupe la piste de ton instrument jusqu'à ce que tu touches "
    "à nouveau une note. Ici, tu choisis ce qu'il en reste : 0 % la coupe comme sur la console, 50 % la réduit de "
    "moitié, 100 % la laisse telle quelle. La guitare solo et la basse ou la guitare rythmique ; à deux joueurs sur "
    "la même partie (ils partagent sa piste), rien ne change.",
    // 41 to 52: shown names of the stepped options' first two choices (only the style has them).
    "", "", "", "", "", "", "Original", "Sombre", "", "", "", "",
    // 53 to 55: install finished.
    "La scène est à toi !",
    "Le jeu a été installé. Joue maintenant, ou vérifie d'abord les réglages vidéo, graphiques et d'instrument ; tu "
    "pourras toujours les changer dans le lanceur.",
    "Le jeu liste les morceaux dans Quickplay : dans la liste des morceaux, avec le bouton bleu.",
    // 56, 57: extraction running.
    "On accorde la scène",
    "Le jeu est en cours d'extraction. Cela peut prendre quelques minutes ; ne ferme pas le lanceur.",
    // 58, 59: keyboard option.
    "Gratter à l'appui d'une frette",
    "Chaque touche de frette gratte dès que tu l'appuies ; des frettes appuyées à moins de 20 ms d'écart forment un "
    "accord, un seul grattage.",
    // 60, 61.
    "", "",
};

}  // namespace launcher
