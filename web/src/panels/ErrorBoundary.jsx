import { Component } from 'react';
import { settings } from '../settings.js';
import { errorText } from './errorText.js';

// Catches a render error anywhere below it and offers to reload the interface; the
// audio side never depends on the page, so nothing of the session is lost.
export class ErrorBoundary extends Component {
  constructor(props) {
    super(props);
    this.state = { errorText: null };
  }

  static getDerivedStateFromError(error) {
    return { errorText: errorText(error) };
  }

  componentDidCatch(error) {
    console.error(`${settings.productName} UI crashed:`, error);
  }

  render() {
    if (this.state.errorText === null)
      return this.props.children;

    return (
      <div className="crash flex flex-col items-center justify-center text-center bg-bg text-text font-body" role="alert">
        <h1 className="crash-title font-display uppercase text-gold">Something broke in the UI</h1>
        <p className="crash-text text-muted">
          The interface hit an error — your DAW session, captured audio, and edits saved with the
          project are untouched. Reload the interface to pick up where you left off.
        </p>
        <button type="button" className="crash-reload rounded-sharp" onClick={() => window.location.reload()}>
          Reload interface
        </button>
        <pre className="crash-details border-hair rounded-sharp text-muted">{this.state.errorText}</pre>
        <p className="crash-contact text-faint">
          keeps happening? screenshot this and send it to{' '}
          <span className="text-gold">{settings.supportAddress}</span>
        </p>
      </div>
    );
  }
}
