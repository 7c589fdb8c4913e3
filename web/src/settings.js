// Who the maker is and where the page's links lead. Every invented name and address
// the page shows or opens lives here, so changing them touches one file.
export const settings = Object.freeze({
  makerName: 'Kolm Rock',
  productName: 'Kolm Rack',
  // The key of this product in the maker's version list.
  productKey: 'kolmrack',
  manualUrl: 'https://kolmrock.com/kolm-rack/manual',
  feedbackUrl: 'https://kolmrock.com/kolm-rack/feedback',
  supportAddress: 'support@kolmrock.com',
});
