# Warnings for the project's own code (never for JUCE's or the SDKs').
function(kolm_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
