// Names beyond ASCII everywhere a name can be: assembly (the file is Grüße.dll),
// namespace, class, members, parameters and enumeration members.
namespace Ünïcødé.名前
{
    public enum Farbe { Grün = 1, Blau = -2 }

    public class Größe
    {
        public Größe(string wörter) { }
        public int Länge { get; set; }
        public Farbe Ton;
        public string Grüß(string wörter, Farbe farbe) { return wörter; }
    }
}
