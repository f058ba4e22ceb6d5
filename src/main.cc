// FSVelvetineRecomp: the game on the SDK runtime.
#include "fsvelvetine_app.h"

int main(int argc, char** argv) { return rex::RunApp(argc, argv, fsvelvetine::FsvelvetineAppFactory()); }
