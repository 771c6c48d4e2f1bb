namespace vexmoor {
[[noreturn]] void run();
}

int main() { vexmoor::run(); }
