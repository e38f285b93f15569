/*
 * Builds the list of skill categories from literals and turns it into JSON. `skill_categories`
 * assembles the nested records afresh, using `entry` to fill in display names, and the two
 * `to_json` overloads convert them: the category overload writes its own fields and hands its
 * skills to the entry overload. No state is kept between calls. The order of the literals is the
 * order of the resulting list, and the order of the assignments in `to_json` is the order of the
 * keys.
 */
#include "core/skills/catalogue.h"

namespace lumora::skills {
namespace {

// An entry by its folder; the display name is the folder when none is given.
SkillEntry entry(const char* folder, const char* name = nullptr) { return SkillEntry{name ? name : folder, folder}; }

}  // namespace

// The caller owns the result and may reorder or change it without affecting later calls. Each call
// builds all the strings and vectors again, so code that needs the list repeatedly should hold on
// to one copy. Category ids are distinct here, but folders are not: the same skill may be listed
// under several fields, so a lookup by folder can meet more than one entry.
std::vector<SkillCategory> skill_categories() {
  // Rows are filled by position: id, display name, icon, skills. The first three are all strings,
  // so swapping two of them still compiles and only shows in the output. The same holds for
  // `entry`, which takes the folder first although SkillEntry stores the name first. With one
  // argument the folder serves as both: entry("gget") gives name "gget" and folder "gget". Folder
  // spelling has to be kept exactly, as in "torch_geometric" with its underscore beside
  // "pytorch-lightning" with a hyphen. A skill listed in several categories repeats its display
  // name in each row, so renaming it means changing each of them.
  return {
      {"bioinformatics",
       "Bioinformatics & Genomics",
       "dna",
       {entry("scanpy", "Scanpy (scRNA-seq)"), entry("biopython", "BioPython"), entry("pydeseq2", "PyDESeq2"),
        entry("pysam", "PySAM"), entry("gget"), entry("scikit-bio"), entry("deeptools", "DeepTools"),
        entry("cellxgene-census", "CELLxGENE Census"), entry("anndata", "AnnData"), entry("gtars", "GTARS"),
        entry("etetoolkit", "ETE Toolkit"), entry("tiledbvcf", "TileDB-VCF"), entry("flowio", "FlowIO"),
        entry("geniml", "GenIML"), entry("ensembl-database", "Ensembl Database"),
        entry("gene-database", "Gene Database")}},
      {"cheminformatics",
       "Cheminformatics & Drug Discovery",
       "flask-conical",
       {entry("rdkit", "RDKit"), entry("datamol", "Datamol"), entry("molfeat", "MolFeat"),
        entry("medchem", "MedChem Filters"), entry("deepchem", "DeepChem"),
        entry("pubchem-database", "PubChem Database"), entry("chembl-database", "ChEMBL Database"),
        entry("zinc-database", "ZINC Database"), entry("torchdrug", "TorchDrug"), entry("diffdock", "DiffDock"),
        entry("rowan", "Rowan")}},
      {"clinical",
       "Clinical Research",
       "heart-pulse",
       {entry("clinicaltrials-database", "ClinicalTrials.gov"), entry("clinvar-database", "ClinVar Database"),
        entry("clinpgx-database", "ClinPGx Database"), entry("treatment-plans", "Treatment Plans"),
        entry("clinical-reports", "Clinical Reports"),
        entry("clinical-decision-support", "Clinical Decision Support"),
        entry("drugbank-database", "DrugBank Database"), entry("fda-database", "FDA Database"),
        entry("brenda-database", "BRENDA Database"), entry("pytdc", "PyTDC"),
        entry("iso-13485-certification", "ISO 13485 Certification"), entry("cosmic-database", "COSMIC Database")}},
      {"data-analysis",
       "Data Analysis & Visualization",
       "bar-chart-3",
       {entry("statistical-analysis", "Statistical Analysis"),
        entry("exploratory-data-analysis", "Exploratory Data Analysis"), entry("polars", "Polars"),
        entry("dask", "Dask"), entry("vaex", "Vaex"), entry("networkx", "NetworkX"), entry("seaborn", "Seaborn"),
        entry("plotly", "Plotly"), entry("matplotlib", "Matplotlib"),
        entry("scientific-visualization", "Scientific Visualization"), entry("zarr-python", "Zarr"),
        entry("datacommons-client", "Data Commons"), entry("aeon", "Aeon (Time Series ML)"),
        entry("timesfm-forecasting", "TimesFM Forecasting")}},
      {"ml-ai",
       "Machine Learning & AI",
       "brain",
       {entry("scikit-learn"), entry("transformers", "Transformers"),
        entry("pytorch-lightning", "PyTorch Lightning"), entry("torch_geometric", "PyG (Graph Neural Nets)"),
        entry("stable-baselines3", "Stable Baselines3"), entry("pufferlib", "PufferLib"), entry("shap", "SHAP"),
        entry("umap-learn", "UMAP"), entry("hypogenic", "HypoGeniC"),
        entry("hypothesis-generation", "Hypothesis Generation"), entry("statsmodels", "Statsmodels"),
        entry("pymc", "PyMC"), entry("pennylane", "PennyLane"), entry("qiskit", "Qiskit"), entry("cirq", "Cirq")}},
      {"scientific-communication",
       "Scientific Communication",
       "book-open",
       {entry("scientific-writing", "Scientific Writing"), entry("literature-review", "Literature Review"),
        entry("peer-review", "Peer Review"), entry("research-grants", "Grant Writing"),
        entry("citation-management", "Citation Management"), entry("scientific-slides", "Scientific Slides"),
        entry("latex-posters", "LaTeX Posters"), entry("pptx-posters", "HTML/PPTX Posters"),
        entry("infographics", "Infographics"), entry("scientific-schematics", "Scientific Schematics"),
        entry("markdown-mermaid-writing", "Markdown & Mermaid"),
        entry("scientific-brainstorming", "Scientific Brainstorming"),
        entry("scientific-critical-thinking", "Critical Thinking"),
        entry("scholar-evaluation", "Scholar Evaluation"), entry("paper-2-web", "Paper to Web"),
        entry("venue-templates", "Venue Templates"), entry("market-research-reports", "Market Research Reports"),
        entry("generate-image", "Image Generation"), entry("open-notebook", "Open Notebook"),
        entry("markitdown", "MarkItDown")}},
      {"multi-omics",
       "Multi-omics & Systems Biology",
       "microscope",
       {entry("scvi-tools"), entry("cobrapy", "COBRApy"), entry("bioservices", "Bioservices"),
        entry("arboreto", "Arboreto (GRN)"), entry("reactome-database", "Reactome Database")}},
      {"engineering",
       "Engineering & Simulation",
       "settings",
       {entry("simpy", "SimPy"), entry("pymoo"), entry("fluidsim", "FluidSim"), entry("matlab", "MATLAB/Octave")}},
      {"proteomics",
       "Proteomics & Mass Spec",
       "atom",
       {entry("pyopenms", "PyOpenMS"), entry("matchms"), entry("esm", "ESM (Protein LM)"),
        entry("pdb-database", "PDB Database"), entry("uniprot-database", "UniProt Database"),
        entry("hmdb-database", "HMDB Database")}},
      {"healthcare-ai",
       "Healthcare AI & Clinical ML",
       "activity",
       {entry("pyhealth", "PyHealth"), entry("neurokit2", "NeuroKit2"), entry("scikit-survival"),
        entry("gwas-database", "GWAS Catalog"), entry("openalex-database", "OpenAlex Database"),
        entry("pubmed-database", "PubMed Database"), entry("biorxiv-database", "bioRxiv Database"),
        entry("geo-database", "GEO Database")}},
      {"medical-imaging",
       "Medical Imaging",
       "scan",
       {entry("pydicom"), entry("histolab", "HistoLab"), entry("pathml", "PathML"),
        entry("neuropixels-analysis", "Neuropixels Analysis"),
        entry("imaging-data-commons", "Imaging Data Commons"), entry("geomaster", "GeoMaster"),
        entry("geopandas", "GeoPandas")}},
      {"materials-science",
       "Materials Science",
       "gem",
       {entry("pymatgen", "Pymatgen"), entry("qutip", "QuTiP"), entry("sympy", "SymPy"), entry("astropy", "Astropy"),
        entry("opentargets-database", "Open Targets")}},
      {"physics-astronomy",
       "Physics & Astronomy",
       "telescope",
       {entry("astropy", "Astropy"), entry("qutip", "QuTiP"), entry("pennylane", "PennyLane"),
        entry("sympy", "SymPy")}},
      {"lab-automation",
       "Laboratory Automation",
       "pipette",
       {entry("opentrons-integration", "Opentrons"), entry("pylabrobot", "PyLabRobot"),
        entry("protocolsio-integration", "protocols.io"), entry("labarchive-integration", "LabArchive"),
        entry("ginkgo-cloud-lab", "Ginkgo Cloud Lab")}},
      {"protein-engineering",
       "Protein Engineering",
       "helix",
       {entry("alphafold-database", "AlphaFold Database"), entry("esm", "ESM (Protein LM)"),
        entry("diffdock", "DiffDock"), entry("adaptyv", "Adaptyv"), entry("string-database", "STRING Database"),
        entry("lamindb", "LaminDB")}},
      {"research-methodology",
       "Research Methodology",
       "lightbulb",
       {entry("hypothesis-generation", "Hypothesis Generation"),
        entry("scientific-brainstorming", "Scientific Brainstorming"),
        entry("scientific-critical-thinking", "Critical Thinking"),
        entry("hypothesis-generation", "Experimental Design"), entry("scholar-evaluation", "Scholar Evaluation"),
        entry("peer-review", "Peer Review"), entry("research-lookup", "Research Lookup"),
        entry("denario", "Denario"), entry("bgpt-paper-search", "bGPT Paper Search"),
        entry("perplexity-search", "Perplexity Search")}},
  };
}

// The JSON library finds this overload by the argument's namespace, which is why it sits in
// `lumora::skills` and not in the unnamed namespace. It also serves vectors of entries, one call
// for each element.
void to_json(OrderedJson& out, const SkillEntry& entry) {
  // Drops whatever `out` held before, so no old key survives and the keys below start from an
  // empty object.
  out = OrderedJson::object();
  out["name"] = entry.name;
  // The folder, not the name, tells which skill is meant. One folder can carry two names:
  // "hypothesis-generation" appears as both "Hypothesis Generation" and "Experimental Design"
  // within a single category.
  out["folder"] = entry.folder;
}

// Keys keep the order in which they are first assigned, so moving a line here changes the text of
// the output.
void to_json(OrderedJson& out, const SkillCategory& category) {
  out = OrderedJson::object();
  out["id"] = category.id;
  out["name"] = category.name;
  out["icon"] = category.icon;
  // Taken from the vector at conversion time, so it cannot drift from the list when entries are
  // added or removed. It counts rows and not distinct folders: "research-methodology" gives 10
  // although one folder is listed twice, leaving 9 different ones. Adding up the counts of the
  // categories therefore gives more than the number of different skills; the four entries of
  // "physics-astronomy", for example, are all listed in other categories too.
  out["skill_count"] = category.skills.size();
  // Becomes an array of objects through the entry overload, in the vector's order; a category
  // without skills gives an empty array and a count of 0.
  out["skills"] = category.skills;
}

}  // namespace lumora::skills
