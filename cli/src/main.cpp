/*
 * Sets up checked output before anything prints, then hands argv to run.
 */
#include "output.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
    tolvane::cli::init_output();
    tolvane::cli::run(argc, argv);
}
