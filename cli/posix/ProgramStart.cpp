/*
 * Copies the arguments first, then takes pointers into the finished copies.
 */
#include "cli/ProgramStart.h"

CProgramStart::CProgramStart(int argc, char** argv) : m_arguments(argv, argv + argc)
{
    for (const std::string& argument : m_arguments)
        m_pointers.push_back(argument.c_str());
}
