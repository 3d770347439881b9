/*
 * Program entry: main hands its arguments to app_main, which never returns.
 */
namespace launcher {
[[noreturn]] void app_main(int argc, char** argv);
}

int main(int argc, char** argv) { launcher::app_main(argc, argv); }
