// The Spanish extra texts, by slot.
#include "extra_entries.h"

namespace launcher {

// Supplies Spanish wording purely by position, so a text's place in the list is its only key and
// reordering, inserting or dropping one moves the texts after it to wrong slots. Neighbouring
// literals without a comma between them join into one text; a comma lost between two entries
// merges them and shifts the rest. Switch i, from 0, has its label at 2 + 2i, summary at 3 + 2i
// and long help at 16 + i: Bloom, i = 2, uses 6, 7 and 18. Stepped option j uses 23 + 2j, 24 + 2j,
// 35 + j, and choice names at 41 + 2j and 42 + 2j, so the style, j = 3, has 47 and 48. Empty
// entries hold their slots.
const ExtraTextTable kSpanishExtraTexts = {
    // 0, 1: first-run install page.
    "Bienvenido entre bastidores",
    "Antes de subir al escenario hay que instalar el juego. El lanzador extrae sus archivos de tu ISO de Xbox 360; "
    "solo tienes que hacerlo una vez.",
    // 2 to 15: the game switches, label and summary.
    "Saltar los vídeos de introducción",
    "El juego empieza en su pantalla de título, sin los logotipos ni la introducción.",
    "Menú de depuración del juego",
    "El menú de depuración de Hollowmere en el menú principal y en el menú de pausa.",
    "Bloom",
    "El resplandor alrededor de las luces y las superficies brillantes.",
    "Profundidad de campo",
    "El fondo desenfocado detrás de lo que está enfocado.",
    "Efecto de sonido del trémolo",
    "La palanca de trémolo dobla el tono de tus notas sostenidas.",
    "Bajar la pista al fallar",
    "Tu parte más baja tras un fallo, como en la consola.",
    "Notas a la velocidad de la consola",
    "Las notas llegan a la línea de golpeo tan rápido como al 100 %.",
    // 16 to 22: the switches' long help.
    "Se salta los logotipos y el vídeo de introducción del juego en cada inicio: el juego se abre en su pantalla de "
    "título en cuanto ha cargado.",
    "Añade un elemento Debug Menu al menú principal y un elemento Debug al menú de pausa: el propio menú de "
    "Hollowmere (Unlock All, Play Song, Skip Into Song, Character Select, Play Credits, Settings con el bot y el "
    "tiempo de la canción, ...). Sus textos están en inglés. Unlock All cambia la partida guardada como lo hace "
    "jugar; algunos elementos necesitan las herramientas de desarrollo de Hollowmere y no hacen nada. Los atajos de "
    "desarrollo que tenía el mismo interruptor (desbloquear o completar canciones de la lista) siguen desactivados.",
    "El halo de luz alrededor de las luces del escenario, la pirotecnia y las superficies más brillantes. "
    "Desactivado, la imagen es más nítida y más plana.",
    "Desenfoca el fondo en algunos planos de cámara y en la selección de guitarra, como lo hace el objetivo de una "
    "cámara. Desactivado, todo se mantiene nítido.",
    "Activado, como en la consola, mover la palanca de trémolo en una nota sostenida dobla el tono de tu "
    "instrumento. Desactivado, la nota mantiene su tono; la palanca de trémolo sigue haciendo ondular la nota en la "
    "autopista y sigue llenando el Flarecharge en las notas Flarecharge.",
    "Activado, como en la consola, una nota fallada o un rasgueo sin nota baja la pista de tu instrumento hasta que "
    "vuelvas a acertar una nota; el volumen de debajo dice cuánto queda (0 % la silencia). Desactivado, tu pista "
    "nunca cambia.",
    "Con una perspectiva distinta del 100 %, las notas tardan lo mismo en cruzar la autopista, así que llegan a la "
    "línea de golpeo más despacio por debajo del 100 % (alrededor de una quinta parte más despacio al 75 %) y más "
    "rápido por encima. Activado, el tiempo en la autopista cambia con la perspectiva para que lleguen a la "
    "velocidad de la consola: por debajo del 100 % cada nota se ve menos tiempo (en Expert 1,18 s en lugar de 1,5 al "
    "75 %; una autopista más larga lo devuelve), por encima del 100 % más tiempo. La opción de velocidad de notas "
    "del propio juego actúa además como siempre. Con dos o más jugadores, las perspectivas propias de sus autopistas "
    "hacen las notas un poco más rápidas que en la consola (4-7 % al 75 %). Desactivado, los tiempos de la consola.",
    // 23 to 34: the stepped options, label and summary.
    "Escala de la autopista",
    "El tamaño de la autopista de notas cuando juegas solo.",
    "Longitud de la autopista",
    "Notas vistas antes, desde más lejos.",
    "Perspectiva de la autopista",
    "Lo inclinada que se ve la autopista: más plana o más empinada.",
    "Estilo de la autopista",
    "El aspecto de la autopista detrás de las notas.",
    "Opacidad de la autopista",
    "Cuánto del recinto se ve a través de la autopista.",
    "Volumen del instrumento al fallar",
    "Lo fuerte que se queda tu parte cuando fallas una nota.",
    // 35 to 40: the stepped options' long help.
    "Hace la autopista de notas más pequeña o más grande cuando juegas solo, anclada en la línea de golpeo: las "
    "gemas, los laterales y los pulsadores con ella; el medidor de actuación y el medidor de Flarecharge se quedan "
    "donde están. Al 80 % se ve más escenario alrededor. El 100 % es el tamaño de la consola; con dos jugadores se "
    "mantienen los tamaños del propio juego.",
    "Muestra cada nota tanto antes, como en Tuneforge: la autopista de la consola continúa más allá de su extremo "
    "lejano en su propia perspectiva, así que se vuelve un poco más alta y las notas de más vienen de más lejos, "
    "mientras cada nota sigue llegando a la línea de golpeo a la misma velocidad. En Expert una nota se ve "
    "normalmente 1,5 s antes de tocarla; al 150 %, 2,25 s. El tiempo para acertar las notas no cambia. Se aplica a "
    "todos los jugadores. Con una perspectiva más plana, la parte más larga ocupa más pantalla. El 100 % es la "
    "autopista de la consola.",
    "La perspectiva de la autopista, como si la cámara mirara desde más arriba (por debajo del 100 %: el extremo "
    "lejano más ancho y sus notas más grandes, más autopista fácil de leer) o desde más abajo (por encima del 100 %: "
    "el extremo lejano más estrecho y más comprimido). Las notas tardan lo mismo en cruzar la autopista, así que por "
    "debajo del 100 % se mueven más despacio cerca de la línea de golpeo (alrededor de una quinta parte más despacio "
    "al 75 %) y por encima del 100 % más rápido: el interruptor de debajo mantiene la velocidad de la consola, o la "
    "opción de velocidad de notas del propio juego lo compensa. La longitud de arriba continúa la misma perspectiva. "
    "El 100 % es la de la consola.",
    "Oscuro es la autopista negra de la comunidad: la imagen de la autopista vuelta negra, para que las gemas, las "
    "notas sostenidas y las líneas destaquen sobre ella.",
    "Por debajo del 100 % el recinto se ve a través de la autopista de notas: las notas, las líneas y los laterales "
    "siguen opacos. El 100 % es la autopista opaca de la consola.",
    "Cuando fallas una nota o rasgueas sin ninguna, el juego silencia la pista de tu instrumento hasta que vuelvas a "
    "acertar una nota. Aquí eliges cuánto queda: 0 % la silencia como en la consola, 50 % la reduce a la mitad, "
    "100 % la deja como estaba. La guitarra solista y el bajo o la guitarra rítmica; con dos jugadores en la misma "
    "parte (comparten su pista) no cambia.",
    // 41 to 52: shown names of the stepped options' first two choices (only the style has them).
    "", "", "", "", "", "", "Original", "Oscuro", "", "", "", "",
    // 53 to 55: install finished.
    "¡El escenario es tuyo!",
    "El juego se ha instalado. Juega ahora o revisa antes los ajustes de vídeo, gráficos e instrumentos; siempre "
    "puedes cambiarlos en el lanzador.",
    "El juego muestra las canciones en Quickplay: en la lista de canciones, con el botón azul.",
    // 56, 57: extraction running.
    "Afinando el escenario",
    "Se está extrayendo el juego. Puede tardar unos minutos; no cierres el lanzador.",
    // 58, 59: keyboard option.
    "Rasguear al pulsar un traste",
    "Cada tecla de traste rasguea al pulsarla; los trastes pulsados con menos de 20 ms de diferencia son un acorde, "
    "un rasgueo.",
    // 60, 61.
    "", "",
};

}  // namespace launcher
