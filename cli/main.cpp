// tavro: the command-line tool; see `tavro --help`.
#include "cli.h"

#include <iostream>

int main(int argc, char** argv)
{
    return cli::Run(argc, argv, std::cout, std::cerr);
}
