export default function App() {
  return (
    <main className="flex h-screen items-center justify-center bg-neutral-950 text-neutral-200">
      <p>Velmora Command Center</p>
    </main>
  );
}
