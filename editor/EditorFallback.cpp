#include "KolmRackEditor.h"

#include "DiagnosticReport.h"
#include "ProductSettings.h"
#include "UserDataFolder.h"
#include "WebViewFallback.h"
#include "webview/HelperProcess.h"
#include "webview/WebViewProbe.h"

// The panel in place of a page that cannot start, its report, and the one-off probe.

void KolmRackEditor::showFallback (const juce::String& reason)
{
    if (fallback != nullptr || pageStarted)
        return;

    FallbackInfo info { ProductSettings::productName, ProductSettings::version, ProductSettings::supportPage, reason,
                        buildDiagnosticReport (reason) };

    auto retry = [editor = juce::Component::SafePointer<KolmRackEditor> (this)]
    {
        auto* e = editor.getComponent();
        if (e == nullptr)
            return;
        e->fallback.reset(); // the clicked button and this action go with it: only `e` is used below
        e->resourcesServed = 0;
        e->lastLoadError.clear();
        e->createWebView();
    };

    fallback = std::make_unique<WebViewFallback> (std::move (info), std::move (retry));
    addAndMakeVisible (*fallback);
    fallback->setBounds (getLocalBounds());

    // The page's window is native and would cover the panel: it hides while the panel
    // shows, and keeps loading underneath.
    if (webView != nullptr)
        webView->setPageHidden (true);
    fallback->onClosed = [editor = juce::Component::SafePointer<KolmRackEditor> (this)]
    {
        if (editor != nullptr && editor->webView != nullptr)
            editor->webView->setPageHidden (false);
    };
}

juce::String KolmRackEditor::buildDiagnosticReport (const juce::String& reason) const
{
    kolm::DiagnosticFacts f;
    f.productName = ProductSettings::productName;
    f.version = ProductSettings::version;
    f.reason = reason;
    f.lastLoadError = lastLoadError;
    f.resourcesServed = resourcesServed.load();
    f.onScreen = isShowing();
    f.attached = getPeer() != nullptr;
    f.rebuiltOnce = rebuiltOnce;

    const auto status = webView != nullptr ? webView->getBackendStatus() : kolm::WebBrowserComponent::Backend::Status {};
    f.engineVersion = status.engineVersion.isNotEmpty() ? status.engineVersion : juce::String ("not found");
    f.helperState = status.helperState.isNotEmpty() ? status.helperState : juce::String ("not started");

    f.probeRan = probeRan;
    f.probeHelper = probeHelper;
    f.probeDisplay = probeDisplay;
    f.probeView = probeView;

    f.format = juce::AudioProcessor::getWrapperTypeDescription (rackProcessor.wrapperType);
    f.host = juce::PluginHostType().getHostDescription();
    f.distribution = kolm::linuxDistributionName();
    f.kernel = kolm::kernelRelease();
    f.cores = juce::SystemStats::getNumCpus();
    f.sampleRate = rackProcessor.getSampleRate();
    return kolm::formatDiagnosticReport (f);
}

void KolmRackEditor::startWebViewProbe()
{
    if (probeRan)
        return;
    probeRan = true;

    // The findings reach the editor only while it exists; the probe dies with it.
    probe = std::make_unique<kolm::WebViewProbe> (
        kolm::HelperProcess::location(), kolm::perUserDataFolder (ProductSettings::probeDataFolder),
        [editor = juce::Component::SafePointer<KolmRackEditor> (this)] (const kolm::WebViewProbe::Findings& findings)
        {
            if (editor == nullptr)
                return;
            editor->probeHelper = findings.helper;
            editor->probeDisplay = findings.display;
            editor->probeView = findings.view;
        });
}
