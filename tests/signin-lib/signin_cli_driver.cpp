// Calls the library's command-line sign-in mode exactly as the program's main does: the whole
// command line goes to the flag match, and a mode's exit code ends the process after standard
// output is flushed. Without a flag it prints nothing and exits 99, where main would go on to
// open its window.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shared_signin/cli.hpp"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    auto code = shared_signin::run_signin_cli(shared_signin::cli_mode_from_args(args));
    if (!code)
        return 99;
    std::fflush(stdout);
    std::exit(*code);
}
