#include "cli/BoardResult.h"

#include "protocol/DifferingPages.h"

void AddDifferingPages(CJsonLine& json, const VerifyResult& verify)
{
    if (!verify.located)
        return;
    json.Text("differs", DifferingRunsText(verify.differing))
        .Number("differing_pages", verify.differing.pages)
        .Bool("differs_cut_short", verify.differing.cutShort);
}

int ExitStatusOf(FlashOutcome outcome)
{
    switch (outcome)
    {
    case FlashOutcome::Ok:
        return EXIT_OK;
    case FlashOutcome::NoAnswer:
    case FlashOutcome::VerifyFailed:
    case FlashOutcome::DeviceRemoved:
    case FlashOutcome::RecordFailed:
        return EXIT_FAILED;
    case FlashOutcome::LinkNotOpened:
        return EXIT_LINK_FAILED;
    case FlashOutcome::Interrupted:
        return EXIT_INTERRUPTED;
    case FlashOutcome::NothingToProgram:
    case FlashOutcome::BadInput:
        return EXIT_BAD_INPUT;
    }
    return EXIT_FAILED;
}
