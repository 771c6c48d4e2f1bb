/*
 * Passes the process's arguments to run, which is declared never to return.
 */
namespace vexmoor {
[[noreturn]] void run(int argc, char** argv);
}

int main(int argc, char** argv) { vexmoor::run(argc, argv); }
