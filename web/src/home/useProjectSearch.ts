// The project search: its text, and Ctrl+K, which shows the projects and
// selects the search field.
import { useEffect, useRef, useState } from 'react';
import { isSearchShortcut } from '@/workspace/shortcuts';

export function useProjectSearch(showProjects: () => void) {
  const [search, setSearch] = useState('');
  const searchRef = useRef<HTMLInputElement>(null);
  const show = useRef(showProjects);
  show.current = showProjects;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isSearchShortcut(e)) return;
      e.preventDefault();
      show.current();
      requestAnimationFrame(() => {
        searchRef.current?.focus();
        searchRef.current?.select();
      });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return { search, setSearch, searchRef };
}
