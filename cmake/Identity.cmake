# Who the product is. The plug-in wrappers, the processor and the tools all take
# their names and codes from here.
set(KOLM_COMPANY_NAME "Kolm Rock")
set(KOLM_PRODUCT_NAME "Kolm Rack")
set(KOLM_VERSION "1.0.0")
set(KOLM_MANUFACTURER_CODE "Krtk")
set(KOLM_PLUGIN_CODE "Krrk")
set(KOLM_VST3_CATEGORY "Fx")
set(KOLM_BUNDLE_ID "com.kolmrock.kolmrack")

# AAX (not built on Linux: the AAX SDK is Windows and macOS only). Kept beside the
# rest so that the wrapper's definitions carry them.
set(KOLM_AAX_CATEGORY 8192) # effect
set(KOLM_AAX_IDENTIFIER "com.kolmrock.kolmrack" CACHE STRING "Reverse-domain AAX effect identifier")
