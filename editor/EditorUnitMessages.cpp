/*
 * Gives the editor a static entry to kolm's reader; unqualified, the inner call would find this
 * member again and recurse.
 */
#include "KolmRackEditor.h"

void KolmRackEditor::collectUnitParams (const juce::var& msg, const juce::Identifier& field, int unit,
                                        kolm::ParamNameTable table, std::vector<UnitMessage>& out)
{
    kolm::collectUnitParams (msg, field, unit, table, out);
}
