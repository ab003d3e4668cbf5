import '../styles/App.css';

// The main window's root view.
export default function App() {
  return (
    <main className="app-shell" data-root="main">
      <h1>QuillNote</h1>
    </main>
  );
}
